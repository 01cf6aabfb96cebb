#pragma once
// Child processes through Win32 behind the platform interface, failing with Windows'
// own codes.

#include "tt/platform/processes.hpp"

namespace tt::platform::windows {

// CreateProcessW with CREATE_NO_WINDOW: standard input from the NUL device, both
// outputs through pipes read by two threads at once, only those three handles
// inherited by the child.
class Win32Launcher final : public ProcessLauncher {
 public:
  SysResult<ChildRun> run_hidden(const std::string& program, std::span<const std::string> args,
                                 std::span<const EnvVar> extra_env) override;
  SysResult<ChildRun> run_hidden_bounded(const std::string& program, std::span<const std::string> args,
                                         std::chrono::milliseconds limit) override;
};

}  // namespace tt::platform::windows
