#include "tt/shell/native_info.hpp"

#include <fmt/format.h>

#include <limits>

#include "tt/shell/app_context.hpp"
#include "tt/text/text.hpp"
#include "tt/tweaks/catalogue.hpp"

namespace tt::shell {
namespace {

// An optional "+", then one or more ASCII digits and nothing else, within 32 bits.
std::optional<std::uint32_t> parse_u32(std::string_view s) {
  if (s.starts_with('+')) s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    if (value > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  }
  return static_cast<std::uint32_t>(value);
}

constexpr std::uint32_t kFirstWindows11Build = 22000;

}  // namespace

std::string windows_generation(const std::optional<std::string>& build_number) {
  if (!build_number) return "Windows 10";
  const auto build = parse_u32(text::trim(*build_number));
  return build && *build >= kFirstWindows11Build ? "Windows 11" : "Windows 10";
}

Result<NativeInfo> collect_native_info(tweaks::BackupStore& store, platform::Platform& platform,
                                       const MachineFacts& facts) {
  const tweaks::Spec& catalogue = tweaks::init_builtin_spec();
  NativeInfo info;
  {
    auto read = tweaks::read_backup(platform.files, platform.crypto, platform.errors, store);
    if (!read) return fail(std::move(read.error()));
    info.backed_up = tweaks::backed_up_ids(read->backup);
  }
  for (const tweaks::Tweak& tweak : catalogue.tweaks) {
    if (!tweak.unsupported) info.supported.push_back(tweak.id);
  }
  info.elevated = platform.elevation.is_user_an_admin();
  info.os = windows_generation(facts.current_build_number());
  info.version = kVersion;
  info.platform = "windows";
  info.arch = "x86_64";
  info.tweak_count = catalogue.tweaks.size();
  return info;
}

std::string write_native_info_json(const NativeInfo& info) { return json::to_compact(info); }

Result<std::string> device_id(std::string_view edition, const MachineFacts& facts, const platform::Crypto& crypto) {
  const auto guid = facts.machine_guid();
  if (!guid || guid->size() <= 31) return fail(std::string(kUnidentified));
  const std::string input = fmt::format("nolvo-tweaks:{}:{}", edition, text::ascii_lower(*guid));
  return text::to_hex(crypto.sha256(input));
}

std::string app_identity_json(std::string_view device) {
  json::Out out = json::Out::object();
  out["app"] = std::string(kEdition);
  out["version"] = std::string(kVersion);
  out["device"] = std::string(device);
  return json::dump_compact(out);
}

}  // namespace tt::shell
