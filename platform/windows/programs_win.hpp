#pragma once
#include "tt/platform/programs.hpp"

namespace tt::platform::windows {

// Programs of the system folder (GetSystemDirectoryW) by full path; web addresses
// through ShellExecuteW.
class Win32Programs final : public Programs {
 public:
  SysResult<ProgramRun> run_system_program(std::string_view file_name, std::span<const std::string> args) override;
  SysResult<void> start_system_program(std::string_view file_name) override;
  SysResult<std::string> system_program_path(std::string_view file_name) override;
  SysResult<void> open_url(std::string_view url) override;
};

}  // namespace tt::platform::windows
