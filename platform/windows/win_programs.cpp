#include "win_programs.hpp"

#include <windows.h>
#include <bcrypt.h>
#include <shellapi.h>
#include <wincrypt.h>

#include <algorithm>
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

SysResult<void> Win32Programs::open_url(std::string_view url) {
  if (!is_web_address(url)) return sys_fail(ERROR_INVALID_PARAMETER);
  const std::wstring target = wide(url);
  const auto rc = reinterpret_cast<INT_PTR>(
      ::ShellExecuteW(nullptr, L"open", target.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
  if (rc <= 32) return sys_fail(rc == SE_ERR_NOASSOC ? ERROR_NO_ASSOCIATION : static_cast<WinError>(rc));
  return {};
}

}  // namespace tt::platform::windows
