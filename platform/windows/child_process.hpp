#pragma once
// Starting a child process with its standard input empty and both outputs captured.

#include <windows.h>

#include <chrono>
#include <optional>
#include <string>

#include "tt/platform/processes.hpp"

namespace tt::platform::windows {

// Runs `application` with `command_line` and `creation_flags` (plus the environment
// block when given, else the process's own), hands the child only its three standard
// handles, reads both outputs to their end and waits for it to exit. With a `limit`,
// a child not done by then is ended with every process it started, and the run fails
// with ERROR_TIMEOUT.
SysResult<ChildRun> run_child(const std::wstring& application, std::wstring command_line,
                              std::wstring* environment, DWORD creation_flags,
                              std::optional<std::chrono::milliseconds> limit = std::nullopt);

}  // namespace tt::platform::windows
