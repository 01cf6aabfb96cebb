#pragma once
#include "tt/platform/files.hpp"

namespace tt::platform::linux_backend {

// The Windows error code that stands for an errno value.
WinError win_error_from_errno(int e);

class PosixFileSystem final : public FileSystem {
 public:
  SysResult<std::string> read_file(const std::filesystem::path& path) override;
  SysResult<void> create_directories(const std::filesystem::path& path) override;
  // The stand-in simulates a single-user machine: no access lists to set. As on
  // Windows, a link where the folder should be is refused (error 267).
  SysResult<void> create_protected_directories(const std::filesystem::path& path) override;
  // The folder with mode 0700: only its owner may open it.
  SysResult<void> create_private_directory(const std::filesystem::path& path) override;
  bool file_exists(const std::filesystem::path& path) override;
  SysResult<void> protect_existing_directory(const std::filesystem::path&) override { return {}; }
  SysResult<void> write_file(const std::filesystem::path& path, std::string_view bytes) override;
  SysResult<void> replace_file(const std::filesystem::path& from, const std::filesystem::path& to) override;
  SysResult<void> flush_directory(const std::filesystem::path& path) override;
  SysResult<void> remove_file(const std::filesystem::path& path) override;
};

}  // namespace tt::platform::linux_backend
