#include "tt/tools/system_info.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>

#include "tt/text/text.hpp"
#include "tt/tools/processes.hpp"
#include "tt/tweaks/registry.hpp"

namespace tt::tools {
namespace {

constexpr std::string_view kProcessorKey = "HARDWARE\\DESCRIPTION\\System\\CentralProcessor\\0";
constexpr std::string_view kVersionKey = "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion";
constexpr std::string_view kDisplayClassKey =
    "SYSTEM\\CurrentControlSet\\Control\\Class\\{4d36e968-e325-11ce-bfc1-08002be10318}";

// The generic, remote and virtual display drivers are not graphics cards.
constexpr std::array<std::string_view, 4> kNotAnAdapter = {"basic display", "basic render", "remote", "virtual"};

struct VendorRule {
  std::string_view vendor;
  std::array<std::string_view, 4> words;
};
// Tested in order: "RTX" in a name wins over "Radeon".
constexpr std::array<VendorRule, 3> kVendorRules = {{
    {"nvidia", {"nvidia", "geforce", "rtx", "gtx"}},
    {"amd", {"amd", "radeon", "", ""}},
    {"intel", {"intel", "arc ", "iris", "uhd"}},
}};

bool contains(std::string_view text, std::string_view word) {
  return !word.empty() && text.find(word) != std::string_view::npos;
}

bool all_digits(std::string_view name) {
  return std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::vector<GpuInfo> read_gpus(const platform::Platform& p) {
  std::vector<GpuInfo> gpus;
  for (const std::string& subkey : tweaks::enum_subkeys(p, tweaks::Hive::hklm, kDisplayClassKey)) {
    if (!all_digits(subkey)) continue;
    const std::string path = fmt::format("{}\\{}", kDisplayClassKey, subkey);
    auto description = tweaks::read_hklm_string(p, path, "DriverDesc");
    if (!description) continue;
    const std::string lower = text::ascii_lower(*description);
    if (std::any_of(kNotAnAdapter.begin(), kNotAnAdapter.end(), [&](auto w) { return contains(lower, w); })) {
      continue;
    }
    if (std::any_of(gpus.begin(), gpus.end(), [&](const GpuInfo& g) { return g.name == *description; })) continue;
    GpuInfo gpu;
    gpu.vendor = std::string(gpu_vendor_from_name(*description));
    gpu.driver_version = tweaks::read_hklm_string(p, path, "DriverVersion");
    gpu.name = std::move(*description);
    gpus.push_back(std::move(gpu));
  }
  return gpus;
}

std::optional<double> measure_cpu_percent(const platform::Platform& p) {
  const auto first = system_cpu_times(p);
  if (!first) return std::nullopt;
  p.machine.sleep_ms(kCpuSampleMs);
  const auto second = system_cpu_times(p);
  if (!second || second->total <= first->total) return std::nullopt;
  // In floating point, so a busy count that went back gives a negative load, not a
  // wrapped one.
  const double busy = static_cast<double>(second->busy) - static_cast<double>(first->busy);
  return busy / static_cast<double>(second->total - first->total) * 100;
}

}  // namespace

std::optional<std::string> read_hklm_trimmed(const platform::Platform& p, std::string_view path,
                                             std::string_view name) {
  const auto value = tweaks::read_hklm_string(p, path, name);
  if (!value) return std::nullopt;
  const std::string_view trimmed = text::trim(*value);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

std::string_view gpu_vendor_from_name(std::string_view name) {
  const std::string lower = text::ascii_lower(name);
  for (const VendorRule& rule : kVendorRules) {
    if (std::any_of(rule.words.begin(), rule.words.end(), [&](auto w) { return contains(lower, w); })) {
      return rule.vendor;
    }
  }
  return "other";
}

SystemInfo read_system_info(const platform::Platform& p) {
  SystemInfo info;
  info.cpu_model = read_hklm_trimmed(p, kProcessorKey, "ProcessorNameString");
  if (const std::uint32_t count = p.machine.processor_count()) info.logical_processors = count;
  info.gpus = read_gpus(p);
  info.uptime_seconds = p.machine.tick_count_ms() / 1000;
  const auto build = read_hklm_trimmed(p, kVersionKey, "CurrentBuild");
  const auto display = read_hklm_trimmed(p, kVersionKey, "DisplayVersion");
  if (build) info.os_build = display ? fmt::format("{} (build {})", *display, *build) : fmt::format("build {}", *build);
  if (const auto memory = p.machine.memory_status()) {
    info.ram_total_bytes = memory->total;
    info.ram_available_bytes = memory->available;
    info.ram_load_percent = memory->load;
  }
  info.cpu_percent = measure_cpu_percent(p);
  return info;
}

}  // namespace tt::tools
