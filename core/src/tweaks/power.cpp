#include "tt/tweaks/power.hpp"

#include <fmt/format.h>

namespace tt::tweaks {
namespace {

using platform::Guid;

std::string failed(std::string_view step, platform::WinError code) {
  return fmt::format("{} failed (Windows error {})", step, code);
}

Result<Guid> active_scheme(const platform::Platform& p) {
  auto scheme = p.power.get_active_scheme();
  if (!scheme) return fail(failed("Reading the active power plan", scheme.error()));
  return *scheme;
}

struct SettingIds {
  Guid scheme, subgroup, setting;
};

// The active scheme, then the subgroup, then the setting: the first failure is the one
// reported.
Result<SettingIds> resolve(const platform::Platform& p, std::string_view subgroup, std::string_view setting) {
  auto scheme = active_scheme(p);
  if (!scheme) return fail(std::move(scheme.error()));
  auto sub = parse_guid(subgroup);
  if (!sub) return fail(std::move(sub.error()));
  auto set = parse_guid(setting);
  if (!set) return fail(std::move(set.error()));
  return SettingIds{*scheme, *sub, *set};
}

}  // namespace

Result<Guid> parse_guid(std::string_view text) {
  if (auto guid = platform::guid_from_text(text)) return *guid;
  return fail(fmt::format("Bad GUID {}", text));
}

Result<std::optional<std::uint32_t>> read_power_index(const platform::Platform& p, std::string_view subgroup,
                                                      std::string_view setting, bool ac) {
  auto ids = resolve(p, subgroup, setting);
  if (!ids) return fail(std::move(ids.error()));
  auto index = p.power.read_value_index(ids->scheme, ids->subgroup, ids->setting, ac);
  if (index) return std::optional<std::uint32_t>(*index);
  if (index.error() == platform::err::file_not_found) return std::optional<std::uint32_t>();
  return fail(fmt::format("Reading power setting failed (Windows error {})", index.error()));
}

Result<void> write_power_index(const platform::Platform& p, std::string_view subgroup, std::string_view setting,
                               bool ac, std::uint32_t index) {
  auto ids = resolve(p, subgroup, setting);
  if (!ids) return fail(std::move(ids.error()));
  if (auto written = p.power.write_value_index(ids->scheme, ids->subgroup, ids->setting, ac, index); !written) {
    return fail(failed("Writing power setting", written.error()));
  }
  return {};
}

Result<void> apply_active_scheme(const platform::Platform& p) {
  auto scheme = active_scheme(p);
  if (!scheme) return fail(std::move(scheme.error()));
  if (auto applied = p.power.set_active_scheme(*scheme); !applied) {
    return fail(failed("Applying the power plan", applied.error()));
  }
  return {};
}

}  // namespace tt::tweaks
