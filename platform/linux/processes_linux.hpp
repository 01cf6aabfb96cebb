#pragma once
#include "tt/platform/processes.hpp"

namespace tt::platform::linux_backend {

// Runs real child processes with posix_spawn. A Windows program path (a drive letter,
// or a "\" in it) names nothing on Linux, so starting it fails as Windows fails for a
// missing program, with error 2.
class PosixLauncher final : public ProcessLauncher {
 public:
  SysResult<ChildRun> run_hidden(const std::string& program, std::span<const std::string> args,
                                 std::span<const EnvVar> extra_env) override;
  SysResult<ChildRun> run_hidden_bounded(const std::string& program, std::span<const std::string> args,
                                         std::chrono::milliseconds limit) override;
};

// The exit code Windows would give for a child that ended with this wait status: its
// own exit code, or for a signal the code of the matching Windows failure
// (0xC0000005 for a memory fault, 3 for an abort, 1 for a kill).
std::uint32_t windows_exit_code(int wait_status);

}  // namespace tt::platform::linux_backend
