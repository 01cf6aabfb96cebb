#pragma once
#include "tt/platform/crypto.hpp"
#include "tt/platform/programs.hpp"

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

// Programs of the system folder (GetSystemDirectoryW) by full path; web addresses
// through ShellExecuteW.
class Win32Programs final : public Programs {
 public:
  SysResult<ProgramRun> run_system_program(std::string_view file_name, std::span<const std::string> args) override;
  SysResult<void> start_system_program(std::string_view file_name) override;
  SysResult<std::string> system_program_path(std::string_view file_name) override;
  SysResult<void> open_url(std::string_view url) override;
};

}  // namespace tt::platform::windows
