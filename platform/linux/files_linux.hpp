#pragma once
#include "tt/platform/files.hpp"

namespace tt::platform::linux_backend {

// The Windows error code that stands for an errno value.
WinError win_error_from_errno(int e);

class PosixFileSystem final : public FileSystem {
 public:
  SysResult<std::string> read_file(const std::filesystem::path& path) override;
  SysResult<void> create_directories(const std::filesystem::path& path) override;
  // The folder, owned by the user the program runs as, with mode 0700: only that user
  // may open it or change what is in it. An existing folder is taken back to that (one
  // another user owns only by a privileged program; otherwise access is denied). As on
  // Windows, a link where the folder should be is refused (error 267). Missing parents
  // are created as create_directories does.
  SysResult<void> create_protected_directories(const std::filesystem::path& path) override;
  // The folder, owned by the user the program runs as, with mode 0700: only that user may
  // open it. An existing folder is taken back to that, as create_protected_directories does.
  SysResult<void> create_private_directory(const std::filesystem::path& path) override;
  bool file_exists(const std::filesystem::path& path) override;
  // An existing folder taken back as create_protected_directories does.
  SysResult<void> protect_existing_directory(const std::filesystem::path& path) override;
  // A file it creates has mode 0600: only its owner may read it.
  SysResult<void> write_file(const std::filesystem::path& path, std::string_view bytes) override;
  SysResult<void> replace_file(const std::filesystem::path& from, const std::filesystem::path& to) override;
  SysResult<void> flush_directory(const std::filesystem::path& path) override;
  SysResult<void> remove_file(const std::filesystem::path& path) override;
  SysResult<std::optional<std::string>> read_own_file(const std::filesystem::path& path) override;
  // The lock is flock's, taken on a descriptor of the file: other descriptors of it wait.
  SysResult<std::unique_ptr<FileLock>> lock_own_file(const std::filesystem::path& path) override;
  SysResult<void> rename_new(const std::filesystem::path& from, const std::filesystem::path& to) override;
};

}  // namespace tt::platform::linux_backend
