#include "crypto_linux.hpp"

#include <algorithm>

#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <climits>
#include <memory>

#include "tt/fatal.hpp"

namespace tt::platform::linux_backend {
namespace {

struct PkeyDeleter {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};

}  // namespace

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

std::optional<std::vector<std::uint8_t>> OpenSslCrypto::base64_decode(std::string_view text) const {
  // EVP_DecodeBlock skips blanks around the text, takes the padding as zero bits and
  // ignores stray bits; the round trip below refuses all of that.
  if (text.size() % 4 != 0 || text.size() > INT_MAX) return std::nullopt;
  std::vector<std::uint8_t> out(text.size() / 4 * 3);
  const int n = EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(text.data()),
                                static_cast<int>(text.size()));
  if (n < 0) return std::nullopt;
  std::size_t size = static_cast<std::size_t>(n);
  for (std::size_t pad = 0; pad < 2 && !text.empty() && text[text.size() - 1 - pad] == '='; ++pad) --size;
  out.resize(size);
  if (!is_canonical_base64(*this, text, out)) return std::nullopt;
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

SysResult<X25519Bytes> OpenSslCrypto::x25519_public_key(const X25519Bytes& scalar) const {
  const std::unique_ptr<EVP_PKEY, PkeyDeleter> key(
      EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, scalar.data(), scalar.size()));
  if (!key) return sys_fail(err::not_supported);
  X25519Bytes pub{};
  std::size_t size = pub.size();
  if (EVP_PKEY_get_raw_public_key(key.get(), pub.data(), &size) != 1 || size != pub.size()) {
    return sys_fail(err::not_supported);
  }
  return pub;
}

}  // namespace tt::platform::linux_backend
