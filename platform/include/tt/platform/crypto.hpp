#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tt/platform/win_error.hpp"

namespace tt::platform {

using Sha256Digest = std::array<std::uint8_t, 32>;
// An X25519 scalar or u-coordinate: 32 bytes, little-endian (RFC 7748).
using X25519Bytes = std::array<std::uint8_t, 32>;

// The operating system's cryptography (OpenSSL on Linux, CNG on Windows).
class Crypto {
 public:
  virtual ~Crypto() = default;
  // SHA-256 (FIPS 180-4) of the bytes.
  virtual Sha256Digest sha256(std::string_view bytes) const = 0;
  // Standard base64 (RFC 4648 alphabet) with padding, no line breaks.
  virtual std::string base64(std::span<const std::uint8_t> bytes) const = 0;
  // The bytes of canonical standard base64: padded to a multiple of four characters,
  // nothing but the alphabet and the padding, no bits set past the last byte. Anything
  // else (blanks and line breaks included) is nothing.
  virtual std::optional<std::vector<std::uint8_t>> base64_decode(std::string_view text) const = 0;
  // Fills `out` from the operating system's cryptographic random source.
  virtual SysResult<void> random_bytes(std::span<std::uint8_t> out) const = 0;
  // X25519 of `scalar` and the base point u = 9 (RFC 7748): the public key of a private
  // key. The scalar is clamped as RFC 7748 prescribes. Fails with error 50 (not
  // supported) where the system has no curve25519.
  virtual SysResult<X25519Bytes> x25519_public_key(const X25519Bytes& scalar) const = 0;
};

// True when `text` is exactly what crypto.base64 gives for `bytes`: the test that makes
// a lenient base64 decoder strict, since only the canonical text encodes back to itself.
bool is_canonical_base64(const Crypto& crypto, std::string_view text, std::span<const std::uint8_t> bytes);

// Overwrites the bytes with zeros in a way the compiler may not leave out, for memory
// that held a secret.
void wipe(std::span<std::uint8_t> bytes);
void wipe(std::string& text);

}  // namespace tt::platform
