#include "crypto_win.hpp"

#include <windows.h>
#include <bcrypt.h>
#include <wincrypt.h>
#include <winternl.h>

#include <algorithm>
#include <climits>
#include <string>
#include <vector>

#include "tt/fatal.hpp"
#include "tt/platform/x25519.hpp"

namespace tt::platform::windows {
namespace {

WinError from_status(NTSTATUS status) { return static_cast<WinError>(::RtlNtStatusToDosError(status)); }

// CNG's names for ECDH on curve25519 (older SDK headers lack them).
constexpr wchar_t kEcdhAlgorithm[] = L"ECDH";
constexpr wchar_t kCurveNameProperty[] = L"ECCCurveName";
constexpr wchar_t kCurve25519[] = L"curve25519";

// A CNG key handle, destroyed with its owner.
struct KeyHandle {
  BCRYPT_KEY_HANDLE h = nullptr;
  KeyHandle() = default;
  KeyHandle(const KeyHandle&) = delete;
  KeyHandle& operator=(const KeyHandle&) = delete;
  ~KeyHandle() {
    if (h != nullptr) ::BCryptDestroyKey(h);
  }
};

constexpr ULONG kBlobHeader = sizeof(BCRYPT_ECCKEY_BLOB);

// ECDH on curve25519. Numbers go in and out as CNG lays them out; which order that is,
// the caller's self-check settles (see x25519.hpp).
class Curve25519 {
 public:
  Curve25519() {
    if (!BCRYPT_SUCCESS(status_ = ::BCryptOpenAlgorithmProvider(&alg_, kEcdhAlgorithm, nullptr, 0))) return;
    status_ = ::BCryptSetProperty(alg_, kCurveNameProperty,
                                  reinterpret_cast<PUCHAR>(const_cast<wchar_t*>(kCurve25519)), sizeof kCurve25519, 0);
  }
  Curve25519(const Curve25519&) = delete;
  Curve25519& operator=(const Curve25519&) = delete;
  ~Curve25519() {
    if (alg_ != nullptr) ::BCryptCloseAlgorithmProvider(alg_, 0);
  }
  NTSTATUS status() const { return status_; }

  // X25519 of `scalar` and `point`: the secret that ECDH agrees between the two, taken
  // raw (BCRYPT_KDF_RAW_SECRET), without a key derivation.
  SysResult<X25519Bytes> agree(const X25519Bytes& scalar, const X25519Bytes& point) const {
    KeyHandle own;
    if (const NTSTATUS status = import_scalar(scalar, own); !BCRYPT_SUCCESS(status)) {
      return sys_fail(from_status(status));
    }
    std::vector<UCHAR> blob(kBlobHeader + 2 * 32, 0);
    auto* header = reinterpret_cast<BCRYPT_ECCKEY_BLOB*>(blob.data());
    header->dwMagic = BCRYPT_ECDH_PUBLIC_GENERIC_MAGIC;
    header->cbKey = 32;
    std::copy(point.begin(), point.end(), blob.begin() + kBlobHeader);
    KeyHandle peer;
    NTSTATUS status = ::BCryptImportKeyPair(alg_, nullptr, BCRYPT_ECCPUBLIC_BLOB, &peer.h, blob.data(),
                                            static_cast<ULONG>(blob.size()), 0);
    if (!BCRYPT_SUCCESS(status)) return sys_fail(from_status(status));
    BCRYPT_SECRET_HANDLE secret = nullptr;
    status = ::BCryptSecretAgreement(own.h, peer.h, &secret, 0);
    if (!BCRYPT_SUCCESS(status)) return sys_fail(from_status(status));
    X25519Bytes shared{};
    ULONG got = 0;
    status = ::BCryptDeriveKey(secret, BCRYPT_KDF_RAW_SECRET, nullptr, shared.data(), static_cast<ULONG>(shared.size()),
                               &got, 0);
    ::BCryptDestroySecret(secret);
    if (!BCRYPT_SUCCESS(status)) return sys_fail(from_status(status));
    if (got != shared.size()) return sys_fail(ERROR_NOT_SUPPORTED);
    return shared;
  }

  // The public point of `scalar` as CNG exports it after importing the scalar alone.
  // Nothing documents that CNG fills in a public part it was not given, so this only
  // backs up `agree`, and the self-check vouches for it too.
  SysResult<X25519Bytes> exported_point(const X25519Bytes& scalar) const {
    KeyHandle own;
    if (const NTSTATUS status = import_scalar(scalar, own); !BCRYPT_SUCCESS(status)) {
      return sys_fail(from_status(status));
    }
    std::vector<UCHAR> out(kBlobHeader + 2 * 32, 0);
    ULONG got = 0;
    const NTSTATUS status = ::BCryptExportKey(own.h, nullptr, BCRYPT_ECCPUBLIC_BLOB, out.data(),
                                              static_cast<ULONG>(out.size()), &got, 0);
    if (!BCRYPT_SUCCESS(status)) return sys_fail(from_status(status));
    if (got < kBlobHeader + 32) return sys_fail(ERROR_NOT_SUPPORTED);
    X25519Bytes point{};
    std::copy_n(out.begin() + kBlobHeader, 32, point.begin());
    return point;
  }

 private:
  // CNG takes a private key only as a blob with its public part, which is what is being
  // computed: the part is left zero and the import told not to check it.
  NTSTATUS import_scalar(const X25519Bytes& scalar, KeyHandle& key) const {
    std::vector<UCHAR> blob(kBlobHeader + 3 * 32, 0);
    auto* header = reinterpret_cast<BCRYPT_ECCKEY_BLOB*>(blob.data());
    header->dwMagic = BCRYPT_ECDH_PRIVATE_GENERIC_MAGIC;
    header->cbKey = 32;
    std::copy(scalar.begin(), scalar.end(), blob.begin() + kBlobHeader + 64);
    const NTSTATUS status = ::BCryptImportKeyPair(alg_, nullptr, BCRYPT_ECCPRIVATE_BLOB, &key.h, blob.data(),
                                                  static_cast<ULONG>(blob.size()), BCRYPT_NO_KEY_VALIDATION);
    wipe(blob);
    return status;
  }

  BCRYPT_ALG_HANDLE alg_ = nullptr;
  NTSTATUS status_ = 0;
};

}  // namespace

Sha256Digest Win32Crypto::sha256(std::string_view bytes) const {
  Sha256Digest digest{};
  BCRYPT_ALG_HANDLE alg = nullptr;
  BCRYPT_HASH_HANDLE hash = nullptr;
  bool ok = BCRYPT_SUCCESS(::BCryptOpenAlgorithmProvider(&alg, BCRYPT_SHA256_ALGORITHM, nullptr, 0)) &&
            BCRYPT_SUCCESS(::BCryptCreateHash(alg, &hash, nullptr, 0, nullptr, 0, 0));
  // Fed in pieces: one call takes at most 4 GiB.
  while (ok && !bytes.empty()) {
    const ULONG chunk = static_cast<ULONG>(std::min<std::size_t>(bytes.size(), 1u << 30));
    ok = BCRYPT_SUCCESS(
        ::BCryptHashData(hash, reinterpret_cast<PUCHAR>(const_cast<char*>(bytes.data())), chunk, 0));
    bytes.remove_prefix(chunk);
  }
  ok = ok && BCRYPT_SUCCESS(::BCryptFinishHash(hash, digest.data(), static_cast<ULONG>(digest.size()), 0));
  if (hash != nullptr) ::BCryptDestroyHash(hash);
  if (alg != nullptr) ::BCryptCloseAlgorithmProvider(alg, 0);
  if (!ok) fatal("SHA-256 is not available");
  return digest;
}

std::string Win32Crypto::base64(std::span<const std::uint8_t> bytes) const {
  if (bytes.empty()) return {};
  constexpr DWORD flags = CRYPT_STRING_BASE64 | CRYPT_STRING_NOCRLF;
  DWORD size = 0;
  if (!::CryptBinaryToStringA(bytes.data(), static_cast<DWORD>(bytes.size()), flags, nullptr, &size)) {
    fatal("base64 is not available");
  }
  std::string out(size, '\0');
  if (!::CryptBinaryToStringA(bytes.data(), static_cast<DWORD>(bytes.size()), flags, out.data(), &size)) {
    fatal("base64 is not available");
  }
  out.resize(size);
  while (!out.empty() && (out.back() == '\0' || out.back() == '\r' || out.back() == '\n')) out.pop_back();
  return out;
}

std::optional<std::vector<std::uint8_t>> Win32Crypto::base64_decode(std::string_view text) const {
  // CryptStringToBinaryA skips blanks and line breaks and ignores stray bits; the
  // round trip below refuses all of that.
  if (text.size() % 4 != 0 || text.size() > INT_MAX) return std::nullopt;
  if (text.empty()) return std::vector<std::uint8_t>{};
  DWORD size = 0;
  const auto length = static_cast<DWORD>(text.size());
  if (!::CryptStringToBinaryA(text.data(), length, CRYPT_STRING_BASE64, nullptr, &size, nullptr, nullptr)) {
    return std::nullopt;
  }
  std::vector<std::uint8_t> out(size);
  if (!::CryptStringToBinaryA(text.data(), length, CRYPT_STRING_BASE64, out.data(), &size, nullptr, nullptr)) {
    return std::nullopt;
  }
  out.resize(size);
  if (!is_canonical_base64(*this, text, out)) return std::nullopt;
  return out;
}

SysResult<void> Win32Crypto::random_bytes(std::span<std::uint8_t> out) const {
  while (!out.empty()) {
    const ULONG chunk = static_cast<ULONG>(std::min<std::size_t>(out.size(), 1u << 20));
    if (!BCRYPT_SUCCESS(::BCryptGenRandom(nullptr, out.data(), chunk, BCRYPT_USE_SYSTEM_PREFERRED_RNG))) {
      return sys_fail(err::gen_failure);
    }
    out = out.subspan(chunk);
  }
  return {};
}

SysResult<X25519Bytes> Win32Crypto::x25519_public_key(const X25519Bytes& scalar) const {
  const Curve25519 curve;
  if (!BCRYPT_SUCCESS(curve.status())) return sys_fail(ERROR_NOT_SUPPORTED);
  // The documented operation first; each way's byte order is settled on its first use.
  static X25519Way agreement, export_after_import;
  const X25519Operation agree = [&](const X25519Bytes& s, const X25519Bytes& point) { return curve.agree(s, point); };
  const X25519Operation exported = [&](const X25519Bytes& s, const X25519Bytes&) { return curve.exported_point(s); };
  return x25519_public_key_by({{agreement, agree}, {export_after_import, exported}}, scalar);
}

}  // namespace tt::platform::windows
