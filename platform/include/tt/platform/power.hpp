#pragma once
// Windows power management: the active power scheme and the plugged-in (AC) and
// battery (DC) value indexes of its settings. Calls give Windows' own result codes.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "tt/platform/win_error.hpp"

namespace tt::platform {

struct Guid {
  std::uint32_t data1 = 0;
  std::uint16_t data2 = 0;
  std::uint16_t data3 = 0;
  std::array<std::uint8_t, 8> data4{};
  friend bool operator==(const Guid&, const Guid&) = default;
  friend auto operator<=>(const Guid&, const Guid&) = default;
};

// Reads a GUID written as hexadecimal digits with any number of "-" among them: the
// digits (an optional leading "+", then at least one) form one 128-bit number whose
// top 32 bits are Data1, then 16 bits Data2, 16 bits Data3 and the low 64 bits the
// bytes of Data4 in big-endian order. So "0cc5b647-c1df-4637-891a-dec35c318583" names
// the GUID it spells. Nothing for any other text, or a number beyond 128 bits.
std::optional<Guid> guid_from_text(std::string_view text);
// The usual lower-case 8-4-4-4-12 text, without braces.
std::string guid_text(const Guid& guid);

class PowerManagement {
 public:
  virtual ~PowerManagement() = default;
  virtual SysResult<Guid> get_active_scheme() = 0;
  // Error 2 when the scheme lacks the setting.
  virtual SysResult<std::uint32_t> read_value_index(const Guid& scheme, const Guid& subgroup,
                                                    const Guid& setting, bool ac) = 0;
  virtual SysResult<void> write_value_index(const Guid& scheme, const Guid& subgroup, const Guid& setting,
                                            bool ac, std::uint32_t index) = 0;
  // Makes `scheme` active again, so that indexes written to it take effect.
  virtual SysResult<void> set_active_scheme(const Guid& scheme) = 0;
};

}  // namespace tt::platform
