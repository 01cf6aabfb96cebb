#include "service_manager_linux.hpp"

#include <fmt/format.h>

#include <system_error>

#include "files_linux.hpp"
#include "tt/text/paths.hpp"
#include "tt/text/text.hpp"

namespace tt::platform::linux_backend {
namespace {

constexpr std::uint32_t kServiceMissing = 1060;
constexpr std::uint32_t kInvalidCommandLine = 1639;

struct State {
  int code;
  std::string_view name;
  std::string_view controls;
};

State state_of(std::string_view word) {
  if (word == "RUNNING") return {4, "RUNNING", "(STOPPABLE, NOT_PAUSABLE, ACCEPTS_SHUTDOWN)"};
  if (word == "START_PENDING") return {2, "START_PENDING", "(NOT_STOPPABLE, NOT_PAUSABLE, IGNORES_SHUTDOWN)"};
  if (word == "STOP_PENDING") return {3, "STOP_PENDING", "(STOPPABLE, NOT_PAUSABLE, ACCEPTS_SHUTDOWN)"};
  return {1, "STOPPED", "(NOT_STOPPABLE, NOT_PAUSABLE, IGNORES_SHUTDOWN)"};
}

}  // namespace

bool StandInServiceLauncher::is_simulated_sc(const std::string& program) const {
  const auto path = text::path_from_utf8(program);
  if (path.parent_path() != system_dir_ || !text::iequals(text::path_to_utf8(path.filename()), "sc.exe")) return false;
  std::error_code ec;
  return !std::filesystem::exists(path, ec);
}

ChildRun StandInServiceLauncher::sc(std::span<const std::string> args) const {
  if (args.size() != 2 || !text::iequals(args[0], "query") || args[1].empty() ||
      args[1].find_first_of("/\\") != std::string::npos) {
    return {kInvalidCommandLine, "[SC] The stand-in service manager answers only \"query <service>\".\r\n", {}};
  }
  PosixFileSystem files;
  auto content = files.read_file(services_dir_ / text::path_from_utf8(args[1]));
  if (!content) {
    return {kServiceMissing,
            "[SC] EnumQueryServicesStatus:OpenService FAILED 1060:\r\n\r\n"
            "The specified service does not exist as an installed service.\r\n\r\n",
            {}};
  }
  const State state = state_of(text::trim(*content));
  return {0,
          fmt::format("\r\nSERVICE_NAME: {}\r\n"
                      "        TYPE               : 10  WIN32_OWN_PROCESS\r\n"
                      "        STATE              : {}  {}\r\n"
                      "                                {}\r\n"
                      "        WIN32_EXIT_CODE    : 0  (0x0)\r\n"
                      "        SERVICE_EXIT_CODE  : 0  (0x0)\r\n"
                      "        CHECKPOINT         : 0x0\r\n"
                      "        WAIT_HINT          : 0x0\r\n",
                      args[1], state.code, state.name, state.controls),
          {}};
}

SysResult<ChildRun> StandInServiceLauncher::run_hidden(const std::string& program, std::span<const std::string> args,
                                                       std::span<const EnvVar> extra_env) {
  if (is_simulated_sc(program)) return sc(args);
  return real_.run_hidden(program, args, extra_env);
}

SysResult<ChildRun> StandInServiceLauncher::run_hidden_bounded(const std::string& program,
                                                               std::span<const std::string> args,
                                                               std::chrono::milliseconds limit) {
  if (is_simulated_sc(program)) return sc(args);
  return real_.run_hidden_bounded(program, args, limit);
}

}  // namespace tt::platform::linux_backend
