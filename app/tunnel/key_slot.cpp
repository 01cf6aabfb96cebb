#include "tt/tunnel/key_slot.hpp"

#include <fmt/format.h>

#include <utility>

namespace tt::tunnel {

void KeySlot::replace(std::string key_text) {
  std::optional<std::string> old;
  {
    std::lock_guard lock(mutex_);
    old = std::exchange(key_, std::move(key_text));
  }
  if (old) platform::wipe(*old);
}

std::optional<std::string> KeySlot::copy() const {
  std::lock_guard lock(mutex_);
  return key_;
}

void KeySlot::clear() {
  std::optional<std::string> old;
  {
    std::lock_guard lock(mutex_);
    old = std::exchange(key_, std::nullopt);
  }
  if (old) platform::wipe(*old);
}

Result<std::string> generate_key_pair(const platform::Crypto& crypto, const platform::SystemErrors& errors,
                                      KeySlot& slot) {
  platform::X25519Bytes drawn{};
  if (auto random = crypto.random_bytes(drawn); !random) {
    return fail(platform::os_error_text(errors, random.error()));
  }
  // RFC 7748's clamping, on a copy: the private key text keeps the bytes as drawn.
  platform::X25519Bytes scalar = drawn;
  scalar[0] &= 0xF8;
  scalar[31] = static_cast<std::uint8_t>((scalar[31] & 0x3F) | 0x40);
  const auto public_key = crypto.x25519_public_key(scalar);
  platform::wipe(scalar);
  if (!public_key) {
    platform::wipe(drawn);
    return fail(fmt::format("Couldn't make the tunnel's key pair: {}",
                            platform::os_error_text(errors, public_key.error())));
  }
  slot.replace(crypto.base64(drawn));
  platform::wipe(drawn);
  return crypto.base64(*public_key);
}

}  // namespace tt::tunnel
