#include "programs_linux.hpp"

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tt/text/paths.hpp"
#include "tt/text/text.hpp"

extern char** environ;

namespace tt::platform::linux_backend {
namespace {

constexpr std::string_view kTaskMissing =
    "ERROR: The system cannot find the file specified.\r\n";

// The value after "/TN", or nothing.
std::optional<std::string> task_name(std::span<const std::string> args) {
  for (std::size_t i = 0; i + 1 < args.size(); ++i) {
    if (text::iequals(args[i], "/TN")) return args[i + 1];
  }
  return std::nullopt;
}

bool has_switch(std::span<const std::string> args, std::string_view name) {
  for (const auto& a : args) {
    if (text::iequals(a, name)) return true;
  }
  return false;
}

}  // namespace

ProgramRun StandInPrograms::schtasks(std::span<const std::string> args) {
  const auto name = task_name(args);
  if (!name || name->empty() || name->find_first_of("/\\") != std::string::npos) {
    return {1, "ERROR: Invalid syntax.\r\n"};
  }
  const auto file = tasks_dir_ / text::path_from_utf8(*name);
  std::error_code ec;
  const bool exists = std::filesystem::is_regular_file(file, ec);
  if (has_switch(args, "/End")) {
    if (!exists) return {1, std::string(kTaskMissing)};
    return {0, "SUCCESS: The scheduled task \"" + *name + "\" was terminated successfully.\r\n"};
  }
  if (has_switch(args, "/Delete")) {
    if (!exists || !std::filesystem::remove(file, ec) || ec) return {1, std::string(kTaskMissing)};
    return {0, "SUCCESS: The scheduled task \"" + *name + "\" was successfully deleted.\r\n"};
  }
  return {1, "ERROR: Invalid syntax.\r\n"};
}

SysResult<ProgramRun> StandInPrograms::run_system_program(std::string_view file_name,
                                                          std::span<const std::string> args) {
  if (text::iequals(file_name, "schtasks.exe")) return schtasks(args);
  return sys_fail(err::file_not_found);
}

SysResult<void> StandInPrograms::start_system_program(std::string_view) { return sys_fail(err::file_not_found); }

SysResult<std::string> StandInPrograms::system_program_path(std::string_view file_name) {
  return text::path_to_exact_text(system_dir_ / text::path_from_utf8(file_name));
}

SysResult<void> StandInPrograms::open_url(std::string_view url) {
  if (!is_web_address(url)) return sys_fail(err::invalid_parameter);
  std::string program = "xdg-open";
  std::string address(url);
  std::vector<char*> argv = {program.data(), address.data(), nullptr};
  pid_t pid = 0;
  const int rc = ::posix_spawnp(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ);
  if (rc != 0) return sys_fail(rc == ENOENT ? err::file_not_found : err::gen_failure);
  // Not awaited by the caller; a helper thread reaps it so no zombie stays behind.
  std::thread([pid] {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return {};
}

}  // namespace tt::platform::linux_backend
