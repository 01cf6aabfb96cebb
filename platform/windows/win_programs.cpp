#include "win_programs.hpp"

#include <windows.h>
#include <bcrypt.h>
#include <shellapi.h>
#include <wincrypt.h>
#include <winternl.h>

#include <algorithm>
#include <climits>
#include <mutex>
#include <string>
#include <vector>

#include "tt/fatal.hpp"
#include "tt/platform/processes.hpp"
#include "wide.hpp"
#include "win_process.hpp"

namespace tt::platform::windows {
namespace {

WinError last_error() { return static_cast<WinError>(::GetLastError()); }

struct Closer {
  HANDLE h = nullptr;
  Closer() = default;
  explicit Closer(HANDLE handle) : h(handle) {}
  Closer(const Closer&) = delete;
  Closer& operator=(const Closer&) = delete;
  ~Closer() { reset(); }
  void reset() {
    if (h != nullptr && h != INVALID_HANDLE_VALUE) ::CloseHandle(h);
    h = nullptr;
  }
};

// "<system folder>\<file_name>", or the error of GetSystemDirectoryW.
SysResult<std::wstring> system_program(std::string_view file_name) {
  std::vector<wchar_t> buf(MAX_PATH);
  for (;;) {
    const UINT n = ::GetSystemDirectoryW(buf.data(), static_cast<UINT>(buf.size()));
    if (n == 0) return sys_fail(last_error());
    if (n < buf.size()) return std::wstring(buf.data(), n) + L"\\" + wide(file_name);
    buf.resize(n);
  }
}

std::wstring command_line(const std::wstring& program, std::span<const std::string> args) {
  return wide(windows_command_line(narrow(program), args));
}

WinError from_status(NTSTATUS status) { return static_cast<WinError>(::RtlNtStatusToDosError(status)); }

// CNG's names for ECDH on curve25519 (older SDK headers lack them).
constexpr wchar_t kEcdhAlgorithm[] = L"ECDH";
constexpr wchar_t kCurveNameProperty[] = L"ECCCurveName";
constexpr wchar_t kCurve25519[] = L"curve25519";
constexpr NTSTATUS kStatusNotSupported = static_cast<NTSTATUS>(0xC00000BBL);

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

  // The public point of `scalar`, both as CNG's blobs hold them: a private blob with
  // the public part left zero, imported without validation, then the public blob.
  NTSTATUS public_point(const X25519Bytes& scalar, X25519Bytes& point) const {
    std::vector<UCHAR> blob(sizeof(BCRYPT_ECCKEY_BLOB) + 3 * 32, 0);
    auto* header = reinterpret_cast<BCRYPT_ECCKEY_BLOB*>(blob.data());
    header->dwMagic = BCRYPT_ECDH_PRIVATE_GENERIC_MAGIC;
    header->cbKey = 32;
    std::copy(scalar.begin(), scalar.end(), blob.begin() + sizeof(BCRYPT_ECCKEY_BLOB) + 64);
    BCRYPT_KEY_HANDLE key = nullptr;
    NTSTATUS status = ::BCryptImportKeyPair(alg_, nullptr, BCRYPT_ECCPRIVATE_BLOB, &key, blob.data(),
                                            static_cast<ULONG>(blob.size()), BCRYPT_NO_KEY_VALIDATION);
    wipe(blob);
    if (!BCRYPT_SUCCESS(status)) return status;
    std::vector<UCHAR> out(sizeof(BCRYPT_ECCKEY_BLOB) + 2 * 32, 0);
    ULONG got = 0;
    status = ::BCryptExportKey(key, nullptr, BCRYPT_ECCPUBLIC_BLOB, out.data(), static_cast<ULONG>(out.size()),
                               &got, 0);
    ::BCryptDestroyKey(key);
    if (!BCRYPT_SUCCESS(status)) return status;
    if (got < sizeof(BCRYPT_ECCKEY_BLOB) + 32) return kStatusNotSupported;
    std::copy_n(out.begin() + sizeof(BCRYPT_ECCKEY_BLOB), 32, point.begin());
    return 0;
  }

 private:
  BCRYPT_ALG_HANDLE alg_ = nullptr;
  NTSTATUS status_ = 0;
};

enum class ByteOrder { unknown, little, big };

X25519Bytes reversed(X25519Bytes bytes) {
  std::reverse(bytes.begin(), bytes.end());
  return bytes;
}

// Which way CNG lays out curve25519 numbers in its blobs, found once by computing the
// public key of RFC 7748's first test key both ways.
ByteOrder cng_byte_order(const Curve25519& curve) {
  static const ByteOrder order = [&] {
    constexpr X25519Bytes kScalar = {0x70, 0x07, 0x6d, 0x0a, 0x73, 0x18, 0xa5, 0x7d, 0x3c, 0x16, 0xc1,
                                     0x72, 0x51, 0xb2, 0x66, 0x45, 0xdf, 0x4c, 0x2f, 0x87, 0xeb, 0xc0,
                                     0x99, 0x2a, 0xb1, 0x77, 0xfb, 0xa5, 0x1d, 0xb9, 0x2c, 0x6a};
    constexpr X25519Bytes kPublic = {0x85, 0x20, 0xf0, 0x09, 0x89, 0x30, 0xa7, 0x54, 0x74, 0x8b, 0x7d,
                                     0xdc, 0xb4, 0x3e, 0xf7, 0x5a, 0x0d, 0xbf, 0x3a, 0x0d, 0x26, 0x38,
                                     0x1a, 0xf4, 0xeb, 0xa4, 0xa9, 0x8e, 0xaa, 0x9b, 0x4e, 0x6a};
    X25519Bytes point{};
    if (BCRYPT_SUCCESS(curve.public_point(kScalar, point)) && point == kPublic) return ByteOrder::little;
    if (BCRYPT_SUCCESS(curve.public_point(reversed(kScalar), point)) && reversed(point) == kPublic) {
      return ByteOrder::big;
    }
    return ByteOrder::unknown;
  }();
  return order;
}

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
  const ByteOrder order = cng_byte_order(curve);
  if (order == ByteOrder::unknown) return sys_fail(ERROR_NOT_SUPPORTED);
  X25519Bytes clamped = scalar;
  clamped[0] &= 0xF8;
  clamped[31] = static_cast<std::uint8_t>((clamped[31] & 0x3F) | 0x40);
  if (order == ByteOrder::big) std::reverse(clamped.begin(), clamped.end());
  X25519Bytes point{};
  const NTSTATUS status = curve.public_point(clamped, point);
  wipe(clamped);
  if (!BCRYPT_SUCCESS(status)) return sys_fail(from_status(status));
  return order == ByteOrder::big ? reversed(point) : point;
}

SysResult<ProgramRun> Win32Programs::run_system_program(std::string_view file_name,
                                                        std::span<const std::string> args) {
  auto program = system_program(file_name);
  if (!program) return sys_fail(program.error());
  auto run = run_child(*program, command_line(*program, args), nullptr, 0);
  if (!run) return sys_fail(run.error());
  return ProgramRun{run->exit_code, run->out + run->err};
}

SysResult<void> Win32Programs::start_system_program(std::string_view file_name) {
  auto program = system_program(file_name);
  if (!program) return sys_fail(program.error());
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  std::wstring line = command_line(*program, {});
  if (!::CreateProcessW(program->c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) {
    return sys_fail(last_error());
  }
  ::CloseHandle(pi.hThread);
  ::CloseHandle(pi.hProcess);
  return {};
}

SysResult<std::string> Win32Programs::system_program_path(std::string_view file_name) {
  auto program = system_program(file_name);
  if (!program) return sys_fail(program.error());
  return narrow(*program);
}

SysResult<void> Win32Programs::open_url(std::string_view url) {
  if (!is_web_address(url)) return sys_fail(ERROR_INVALID_PARAMETER);
  const std::wstring target = wide(url);
  const auto rc = reinterpret_cast<INT_PTR>(
      ::ShellExecuteW(nullptr, L"open", target.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
  if (rc <= 32) return sys_fail(rc == SE_ERR_NOASSOC ? ERROR_NO_ASSOCIATION : static_cast<WinError>(rc));
  return {};
}

}  // namespace tt::platform::windows
