#include "openssl_crypto.hpp"

#include <algorithm>

#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include "tt/fatal.hpp"

namespace tt::platform::linux_backend {

Sha256Digest OpenSslCrypto::sha256(std::string_view bytes) const {
  Sha256Digest digest{};
  unsigned int size = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), digest.data(), &size, EVP_sha256(), nullptr) != 1 ||
      size != digest.size()) {
    fatal("SHA-256 is not available");
  }
  return digest;
}

std::string OpenSslCrypto::base64(std::span<const std::uint8_t> bytes) const {
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), bytes.data(),
                                static_cast<int>(bytes.size()));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

SysResult<void> OpenSslCrypto::random_bytes(std::span<std::uint8_t> out) const {
  // RAND_bytes takes an int count: large requests are filled in pieces.
  while (!out.empty()) {
    const std::size_t chunk = std::min<std::size_t>(out.size(), 1u << 20);
    if (RAND_bytes(out.data(), static_cast<int>(chunk)) != 1) return sys_fail(err::gen_failure);
    out = out.subspan(chunk);
  }
  return {};
}

}  // namespace tt::platform::linux_backend
