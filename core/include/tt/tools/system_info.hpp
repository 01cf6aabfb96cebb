#pragma once
// A snapshot of the PC for the dashboard: processor model, count and load, graphics
// adapters with their drivers, physical memory, uptime and the Windows version. Read
// from the registry and the machine's readings; nothing is written.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tt/json/record.hpp"
#include "tt/platform/platform.hpp"

namespace tt::tools {

struct GpuInfo {
  std::string name;  // the driver's description as stored
  std::optional<std::string> driver_version;
  std::string vendor;  // "nvidia", "amd", "intel" or "other"
};

struct SystemInfo {
  std::optional<std::string> cpu_model;
  std::optional<std::uint32_t> logical_processors;
  std::optional<double> cpu_percent;
  std::vector<GpuInfo> gpus;
  std::optional<std::uint64_t> ram_total_bytes;
  std::optional<std::uint64_t> ram_available_bytes;
  std::optional<std::uint32_t> ram_load_percent;
  std::uint64_t uptime_seconds = 0;
  std::optional<std::string> os_build;
};

// The processor load is measured over this interval, so a reading takes at least as long.
inline constexpr std::uint32_t kCpuSampleMs = 400;

// Everything that can be read; each part that cannot is null (the adapters: empty).
SystemInfo read_system_info(const platform::Platform& p);

// A text value under HKEY_LOCAL_MACHINE (64-bit view), trimmed; nothing when it is
// missing, not text, or empty once trimmed.
std::optional<std::string> read_hklm_trimmed(const platform::Platform& p, std::string_view path,
                                             std::string_view name);

// "nvidia", "amd", "intel" or "other", from words in the adapter's name.
std::string_view gpu_vendor_from_name(std::string_view name);

}  // namespace tt::tools

template <>
struct tt::json::Record<tt::tools::GpuInfo> {
  using T = tt::tools::GpuInfo;
  static constexpr std::string_view name = "GpuInfo";
  static constexpr auto fields = std::make_tuple(required("name", &T::name),
                                                 optional("driverVersion", &T::driver_version),
                                                 required("vendor", &T::vendor));
};

template <>
struct tt::json::Record<tt::tools::SystemInfo> {
  using T = tt::tools::SystemInfo;
  static constexpr std::string_view name = "SystemInfo";
  static constexpr auto fields = std::make_tuple(
      optional("cpuModel", &T::cpu_model), optional("logicalProcessors", &T::logical_processors),
      optional("cpuPercent", &T::cpu_percent), required("gpus", &T::gpus),
      optional("ramTotalBytes", &T::ram_total_bytes), optional("ramAvailableBytes", &T::ram_available_bytes),
      optional("ramLoadPercent", &T::ram_load_percent), required("uptimeSeconds", &T::uptime_seconds),
      optional("osBuild", &T::os_build));
};
