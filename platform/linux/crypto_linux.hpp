#pragma once
#include "tt/platform/crypto.hpp"

namespace tt::platform::linux_backend {

class OpenSslCrypto final : public Crypto {
 public:
  Sha256Digest sha256(std::string_view bytes) const override;
  std::string base64(std::span<const std::uint8_t> bytes) const override;
  std::optional<std::vector<std::uint8_t>> base64_decode(std::string_view text) const override;
  SysResult<void> random_bytes(std::span<std::uint8_t> out) const override;
  SysResult<X25519Bytes> x25519_public_key(const X25519Bytes& scalar) const override;
};

}  // namespace tt::platform::linux_backend
