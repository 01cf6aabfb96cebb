#include "tt/platform/crypto.hpp"

namespace tt::platform {

bool is_canonical_base64(const Crypto& crypto, std::string_view text, std::span<const std::uint8_t> bytes) {
  return crypto.base64(bytes) == text;
}

void wipe(std::span<std::uint8_t> bytes) {
  // Writes through a volatile pointer are observable behaviour, so they stay even when
  // the memory is freed right after.
  volatile std::uint8_t* p = bytes.data();
  for (std::size_t i = 0; i < bytes.size(); ++i) p[i] = 0;
}

void wipe(std::string& text) {
  volatile char* p = text.data();
  for (std::size_t i = 0; i < text.size(); ++i) p[i] = 0;
  text.clear();
}

}  // namespace tt::platform
