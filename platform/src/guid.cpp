#include <fmt/format.h>

#include "tt/platform/power.hpp"

namespace tt::platform {

std::optional<Guid> guid_from_text(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && text[i] == '-') ++i;
  if (i < text.size() && text[i] == '+') ++i;
  // The number as two 64-bit halves; any digit that would push bits out of the top is
  // an overflow (leading zeros never do).
  std::uint64_t high = 0, low = 0;
  bool any_digit = false;
  for (; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '-') continue;
    unsigned digit;
    if (c >= '0' && c <= '9') digit = static_cast<unsigned>(c - '0');
    else if (c >= 'a' && c <= 'f') digit = static_cast<unsigned>(c - 'a' + 10);
    else if (c >= 'A' && c <= 'F') digit = static_cast<unsigned>(c - 'A' + 10);
    else return std::nullopt;
    any_digit = true;
    if ((high >> 60) != 0) return std::nullopt;
    high = (high << 4) | (low >> 60);
    low = (low << 4) | digit;
  }
  if (!any_digit) return std::nullopt;
  Guid g;
  g.data1 = static_cast<std::uint32_t>(high >> 32);
  g.data2 = static_cast<std::uint16_t>(high >> 16);
  g.data3 = static_cast<std::uint16_t>(high);
  for (std::size_t k = 0; k < 8; ++k) g.data4[k] = static_cast<std::uint8_t>(low >> (56 - 8 * k));
  return g;
}

std::string guid_text(const Guid& g) {
  return fmt::format("{:08x}-{:04x}-{:04x}-{:02x}{:02x}-{:02x}{:02x}{:02x}{:02x}{:02x}{:02x}", g.data1, g.data2,
                     g.data3, g.data4[0], g.data4[1], g.data4[2], g.data4[3], g.data4[4], g.data4[5],
                     g.data4[6], g.data4[7]);
}

}  // namespace tt::platform
