#include "tt/tools/powershell_queries.hpp"

#include <fmt/format.h>

#include "tt/json/document.hpp"
#include "tt/text/text.hpp"
#include "tt/tweaks/script.hpp"

namespace tt::tools {
namespace {

template <class T>
std::vector<T> read_list(std::string_view output) {
  std::vector<T> list;
  if (text::trim(output).empty()) return list;
  auto doc = json::read_document(output);
  if (!doc) return list;
  if (doc->is_array()) {
    // One adapter PowerShell could not describe must not hide all the others.
    for (const json::Node& item : doc->items) {
      if (auto record = json::Codec<T>::read(item)) list.push_back(std::move(*record));
    }
  } else if (doc->is_object()) {
    if (auto record = json::Codec<T>::read(*doc)) list.push_back(std::move(*record));
  }
  return list;
}

std::uint64_t unix_ms(std::uint64_t file_time) {
  constexpr std::uint64_t kEpochGap = 11'644'473'600ULL * 10'000'000ULL;
  return file_time > kEpochGap ? (file_time - kEpochGap) / 10'000 : 0;
}

}  // namespace

Result<std::string> run_powershell_json(const platform::Platform& p, std::string_view script) {
  const std::vector<std::string> args{"-NoLogo", "-NoProfile", "-NonInteractive", "-Command",
                                      fmt::format("$ProgressPreference='SilentlyContinue';{}", script)};
  auto run = p.processes.run_hidden_bounded(tweaks::powershell_path(p.env), args,
                                            std::chrono::duration_cast<std::chrono::milliseconds>(kPowerShellTimeLimit));
  if (!run) {
    if (run.error() == platform::err::timeout) return fail(std::string(kPowerShellFailed));
    return fail(fmt::format("Couldn't start PowerShell: {}", platform::os_error_text(p.errors, run.error())));
  }
  if (run->exit_code != 0) return fail(std::string(kPowerShellFailed));
  return std::string(text::trim(text::from_utf8_lossy(run->out)));
}

std::vector<Drive> read_drive_list(std::string_view output) { return read_list<Drive>(output); }
std::vector<Adapter> read_adapter_list(std::string_view output) { return read_list<Adapter>(output); }

Sensors read_sensors_output(std::string_view output) {
  auto sensors = json::from_text<Sensors>(output);
  return sensors ? *sensors : Sensors{};
}

Result<NetworkReport> read_network_adapters(const platform::Platform& p) {
  auto output = run_powershell_json(p, kAdaptersQuery);
  if (!output) return fail(std::move(output.error()));
  NetworkReport report;
  report.sampled_at_ms = unix_ms(p.time.file_time_now());
  report.adapters = read_adapter_list(*output);
  return report;
}

Sensors read_sensors(const platform::Platform& p) {
  auto output = run_powershell_json(p, kSensorsQuery);
  return output ? read_sensors_output(*output) : Sensors{};
}

std::vector<Drive> read_drives(const platform::Platform& p) {
  auto output = run_powershell_json(p, kDrivesQuery);
  return output ? read_drive_list(*output) : std::vector<Drive>{};
}

}  // namespace tt::tools
