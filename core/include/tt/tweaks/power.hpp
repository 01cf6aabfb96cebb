#pragma once
// The plugged-in (AC) and battery (DC) value indexes of settings in the power scheme
// that is active at the time of each call, and applying that scheme again so that
// written indexes take effect. A failed call is named with its Windows error code:
// "{} failed (Windows error {})".

#include <cstdint>
#include <optional>
#include <string_view>

#include "tt/platform/platform.hpp"
#include "tt/result.hpp"

namespace tt::tweaks {

// The GUID that a text of hexadecimal digits and dashes names, or "Bad GUID {}" with
// the text as given (braces are not allowed).
Result<platform::Guid> parse_guid(std::string_view text);

// The setting's index, or nothing when the PC lacks the setting.
Result<std::optional<std::uint32_t>> read_power_index(const platform::Platform& p, std::string_view subgroup,
                                                      std::string_view setting, bool ac);
Result<void> write_power_index(const platform::Platform& p, std::string_view subgroup, std::string_view setting,
                               bool ac, std::uint32_t index);
// Makes the active scheme active again; call it once after a batch of writes.
Result<void> apply_active_scheme(const platform::Platform& p);

}  // namespace tt::tweaks
