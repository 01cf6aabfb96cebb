#pragma once
#include "tt/platform/crypto.hpp"

namespace tt::platform::linux_backend {

class OpenSslCrypto final : public Crypto {
 public:
  Sha256Digest sha256(std::string_view bytes) const override;
  std::string base64(std::span<const std::uint8_t> bytes) const override;
  SysResult<void> random_bytes(std::span<std::uint8_t> out) const override;
};

}  // namespace tt::platform::linux_backend
