#include "tt/tweaks/script.hpp"

#include <fmt/format.h>

#include <cstdint>
#include <vector>

#include "tt/text/text.hpp"

namespace tt::tweaks {
namespace {

// The first line of error output that says something: neither blank nor a comment.
std::string error_detail(std::string_view err_bytes) {
  const std::string err = text::from_utf8_lossy(err_bytes);
  std::string_view rest = err;
  while (!rest.empty()) {
    const std::size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    line = text::trim(line);
    if (!line.empty() && line.front() != '#') return std::string(line);
  }
  return "no details";
}

}  // namespace

std::string powershell_path(const platform::Environment& env) {
  const std::string root = env.get("SystemRoot").value_or("C:\\Windows");
  return fmt::format("{}\\System32\\WindowsPowerShell\\v1.0\\powershell.exe", root);
}

Result<std::string> run_script(const platform::Platform& p, std::string_view script,
                               std::span<const platform::EnvVar> extra_env) {
  const std::vector<std::string> args{
      "-NoLogo", "-NoProfile", "-NonInteractive", "-Command",
      fmt::format("$ErrorActionPreference='Stop';$ProgressPreference='SilentlyContinue';{}", script)};
  auto run = p.processes.run_hidden(powershell_path(p.env), args, extra_env);
  if (!run) return fail(fmt::format("Couldn't start PowerShell: {}", platform::os_error_text(p.errors, run.error())));
  if (run->exit_code != 0) {
    return fail(fmt::format("Script exited with code {}: {}", static_cast<std::int32_t>(run->exit_code),
                            error_detail(run->err)));
  }
  return std::string(text::trim(text::from_utf8_lossy(run->out)));
}

}  // namespace tt::tweaks
