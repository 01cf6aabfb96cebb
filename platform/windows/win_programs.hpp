#pragma once
#include "tt/platform/crypto.hpp"
#include "tt/platform/programs.hpp"

namespace tt::platform::windows {

// SHA-256 and random bytes through CNG (bcrypt), base64 through CryptBinaryToStringA.
class Win32Crypto final : public Crypto {
 public:
  Sha256Digest sha256(std::string_view bytes) const override;
  std::string base64(std::span<const std::uint8_t> bytes) const override;
  SysResult<void> random_bytes(std::span<std::uint8_t> out) const override;
};

// Programs of the system folder (GetSystemDirectoryW) by full path; web addresses
// through ShellExecuteW.
class Win32Programs final : public Programs {
 public:
  SysResult<ProgramRun> run_system_program(std::string_view file_name, std::span<const std::string> args) override;
  SysResult<void> start_system_program(std::string_view file_name) override;
  SysResult<void> open_url(std::string_view url) override;
};

}  // namespace tt::platform::windows
