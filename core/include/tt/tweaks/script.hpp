#pragma once
// Runs one PowerShell script of a scripted setting or a diagnostic, invisibly, and
// gives back what it printed.

#include <span>
#include <string>
#include <string_view>

#include "tt/platform/platform.hpp"
#include "tt/result.hpp"

namespace tt::tweaks {

// Windows PowerShell by its full path below SystemRoot ("C:\Windows" when the
// variable is unset or not valid Unicode); the program search path is never used.
std::string powershell_path(const platform::Environment& env);

// Runs `script` with ErrorActionPreference 'Stop' and no progress output, with the
// program's environment plus `extra_env`, and waits for it however long it takes.
// The result is its standard output, trimmed. Failures:
// - "Couldn't start PowerShell: {}" with the system's description of the error;
// - "Script exited with code {}: {}" with the exit code as a signed number and the
//   first line of its error output that is neither blank nor a "#" comment ("no
//   details" when there is none).
Result<std::string> run_script(const platform::Platform& p, std::string_view script,
                               std::span<const platform::EnvVar> extra_env = {});

}  // namespace tt::tweaks
