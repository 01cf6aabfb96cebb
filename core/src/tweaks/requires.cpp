#include "tt/tweaks/requires.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "tt/tweaks/registry.hpp"
#include "tt/text/text.hpp"

namespace tt::tweaks {
namespace {

constexpr std::string_view kVersionKey = "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion";
constexpr std::string_view kDisplayClassKey =
    "SYSTEM\\CurrentControlSet\\Control\\Class\\{4d36e968-e325-11ce-bfc1-08002be10318}";
constexpr std::string_view kProcessorKey = "HARDWARE\\DESCRIPTION\\System\\CentralProcessor\\0";

// An optional "+" and decimal digits only, within 32 bits.
std::optional<std::uint32_t> parse_build(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t n = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + static_cast<std::uint64_t>(c - '0');
    if (n > UINT32_MAX) return std::nullopt;
  }
  return static_cast<std::uint32_t>(n);
}

std::optional<std::uint32_t> windows_build(const platform::Platform& p) {
  const auto text = read_hklm_sz(p, kVersionKey, "CurrentBuildNumber");
  if (!text) return std::nullopt;
  return parse_build(text::trim(*text));
}

std::vector<std::string> graphics_vendors(const platform::Platform& p) {
  std::vector<std::string> vendors;
  for (const std::string& subkey : enum_subkeys(p, Hive::hklm, kDisplayClassKey)) {
    const std::string id = text::ascii_lower(
        read_hklm_sz(p, fmt::format("{}\\{}", kDisplayClassKey, subkey), "MatchingDeviceId").value_or(""));
    std::string vendor;
    if (id.find("ven_10de") != std::string::npos) vendor = "nvidia";
    else if (id.find("ven_1002") != std::string::npos) vendor = "amd";
    else if (id.find("ven_8086") != std::string::npos) vendor = "intel";
    if (!vendor.empty() && std::find(vendors.begin(), vendors.end(), vendor) == vendors.end()) {
      vendors.push_back(vendor);
    }
  }
  return vendors;
}

std::optional<std::string> processor_vendor(const platform::Platform& p) {
  const auto text = read_hklm_sz(p, kProcessorKey, "VendorIdentifier");
  if (!text) return std::nullopt;
  const std::string_view id = text::trim(*text);
  if (id == "GenuineIntel") return "intel";
  if (id == "AuthenticAMD") return "amd";
  return std::nullopt;
}

// "NVIDIA/AMD": the words in their order, joined and upper-cased.
std::string vendor_list(const std::vector<std::string>& words) {
  std::string out;
  for (const std::string& w : words) {
    if (!out.empty()) out += '/';
    for (const char c : w) out += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
  }
  return out;
}

bool any_listed(const std::vector<std::string>& words, const std::vector<std::string>& found) {
  return std::any_of(words.begin(), words.end(),
                     [&](const std::string& w) { return std::find(found.begin(), found.end(), w) != found.end(); });
}

}  // namespace

std::optional<std::string> check_requires(const platform::Platform& p, const Tweak& tweak) {
  if (!tweak.requires_) return std::nullopt;
  const Requires& req = *tweak.requires_;
  const auto build = windows_build(p);
  const auto gpus = graphics_vendors(p);
  const auto cpu = processor_vendor(p);

  if (build && req.min_build && *build < *req.min_build) {
    return fmt::format("Needs Windows build {} or newer (this PC is on {}).", *req.min_build, *build);
  }
  if (build && req.max_build && *build > *req.max_build) {
    return fmt::format("Only for Windows builds up to {} (this PC is on {}).", *req.max_build, *build);
  }
  if (!req.gpu.empty() && !gpus.empty() && !any_listed(req.gpu, gpus)) {
    return fmt::format("Only for {} graphics.", vendor_list(req.gpu));
  }
  if (!req.cpu.empty() && cpu && !any_listed(req.cpu, {*cpu})) {
    return fmt::format("Only for {} processors.", vendor_list(req.cpu));
  }
  return std::nullopt;
}

}  // namespace tt::tweaks
