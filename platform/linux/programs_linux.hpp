#pragma once
// The stand-in for the Windows programs the system starts. Linux has neither the Task
// Scheduler nor System Restore, so:
// - "schtasks.exe" is simulated over the stand-in's scheduled tasks: one empty file per
//   task, named after the task, in the folder `scheduled-tasks` of the state folder.
//   None exists unless someone puts it there, so by default the legacy task is absent.
//   "/End /TN <name>" and "/Delete /F /TN <name>" answer as schtasks does: exit code 0,
//   or 1 with its "ERROR: ..." text when the task does not exist.
// - "rstrui.exe" and every other program are missing: starting one fails with the
//   Windows file-not-found error, as on a PC without the program.
// - Web addresses go to `xdg-open`, started directly (no shell) and not awaited; only
//   http and https addresses are handed over.

#include <filesystem>

#include "tt/platform/programs.hpp"

namespace tt::platform::linux_backend {

class StandInPrograms final : public Programs {
 public:
  StandInPrograms(std::filesystem::path tasks_dir, std::filesystem::path system_dir)
      : tasks_dir_(std::move(tasks_dir)), system_dir_(std::move(system_dir)) {}
  SysResult<ProgramRun> run_system_program(std::string_view file_name, std::span<const std::string> args) override;
  SysResult<void> start_system_program(std::string_view file_name) override;
  // In the stand-in's system folder (see StandInSettings::system_dir).
  SysResult<std::string> system_program_path(std::string_view file_name) override;
  SysResult<void> open_url(std::string_view url) override;

 private:
  ProgramRun schtasks(std::span<const std::string> args);
  std::filesystem::path tasks_dir_;
  std::filesystem::path system_dir_;
};

}  // namespace tt::platform::linux_backend
