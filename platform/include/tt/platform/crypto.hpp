#pragma once
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "tt/platform/win_error.hpp"

namespace tt::platform {

using Sha256Digest = std::array<std::uint8_t, 32>;

// The operating system's cryptography (OpenSSL on Linux, CNG on Windows).
class Crypto {
 public:
  virtual ~Crypto() = default;
  // SHA-256 (FIPS 180-4) of the bytes.
  virtual Sha256Digest sha256(std::string_view bytes) const = 0;
  // Standard base64 (RFC 4648 alphabet) with padding, no line breaks.
  virtual std::string base64(std::span<const std::uint8_t> bytes) const = 0;
  // Fills `out` from the operating system's cryptographic random source.
  virtual SysResult<void> random_bytes(std::span<std::uint8_t> out) const = 0;
};

// The digest as 64 lowercase hexadecimal digits.
std::string to_hex(const Sha256Digest& digest);

}  // namespace tt::platform
