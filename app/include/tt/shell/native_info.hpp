#pragma once
// Two small reports for the dashboard: NativeInfo (version, elevation, the catalogue's
// tweaks and which are supported or backed up, the Windows generation) and the device
// identity of the PC.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tt/json/record.hpp"
#include "tt/platform/platform.hpp"
#include "tt/result.hpp"
#include "tt/shell/machine_facts.hpp"
#include "tt/tweaks/backup.hpp"

namespace tt::shell {

struct NativeInfo {
  std::string version;
  bool elevated = false;
  std::uint64_t tweak_count = 0;
  std::vector<std::string> backed_up;
  std::string platform;
  std::string arch;
  std::string os;
  std::vector<std::string> supported;
};

// "Windows 11" for a build number of 22000 or more, else "Windows 10" (also when the
// text is absent or not an unsigned 32-bit decimal number).
std::string windows_generation(const std::optional<std::string>& build_number);

// Takes the store's lock only while it loads the backup file for its ids.
Result<NativeInfo> collect_native_info(tweaks::BackupStore& store, platform::Platform& platform,
                                       const MachineFacts& facts);
std::string write_native_info_json(const NativeInfo& info);

inline constexpr std::string_view kUnidentified = "Could not identify this PC";

// SHA-256 of "nolvo-tweaks:<edition>:<machine id in lower case>" as 64 lowercase hex
// digits; "Could not identify this PC" without a machine id of 32 bytes or more.
Result<std::string> device_id(std::string_view edition, const MachineFacts& facts, const platform::Crypto& crypto);

// {"app":"free","version":"1.4.0","device":"..."}
std::string app_identity_json(std::string_view device);

}  // namespace tt::shell

namespace tt::json {
template <>
struct Record<shell::NativeInfo> {
  static constexpr std::string_view name = "NativeInfo";
  static constexpr auto fields = std::make_tuple(
      required("version", &shell::NativeInfo::version), required("elevated", &shell::NativeInfo::elevated),
      required("tweakCount", &shell::NativeInfo::tweak_count), required("backedUp", &shell::NativeInfo::backed_up),
      required("platform", &shell::NativeInfo::platform), required("arch", &shell::NativeInfo::arch),
      required("os", &shell::NativeInfo::os), required("supported", &shell::NativeInfo::supported));
};
}  // namespace tt::json
