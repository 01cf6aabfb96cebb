#pragma once
// Cryptography through Windows' own libraries behind the platform interface.

#include "tt/platform/crypto.hpp"

namespace tt::platform::windows {

// SHA-256, random bytes and curve25519 through CNG (bcrypt), base64 through
// CryptBinaryToStringA and CryptStringToBinaryA.
class Win32Crypto final : public Crypto {
 public:
  Sha256Digest sha256(std::string_view bytes) const override;
  std::string base64(std::span<const std::uint8_t> bytes) const override;
  std::optional<std::vector<std::uint8_t>> base64_decode(std::string_view text) const override;
  SysResult<void> random_bytes(std::span<std::uint8_t> out) const override;
  SysResult<X25519Bytes> x25519_public_key(const X25519Bytes& scalar) const override;
};

}  // namespace tt::platform::windows
