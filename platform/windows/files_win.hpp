#pragma once
// Files and folders through Win32 behind the platform interface; the folders only
// administrators may change, and the files the program believes, are in
// protected_folder.cpp.

#include <windows.h>

#include "tt/platform/files.hpp"

namespace tt::platform::windows {

// What is left to read of an open file.
SysResult<std::string> read_to_end(HANDLE file);

class Win32FileSystem final : public FileSystem {
 public:
  SysResult<std::string> read_file(const std::filesystem::path& path) override;
  SysResult<void> create_directories(const std::filesystem::path& path) override;
  SysResult<void> create_protected_directories(const std::filesystem::path& path) override;
  SysResult<void> protect_existing_directory(const std::filesystem::path& path) override;
  SysResult<void> create_private_directory(const std::filesystem::path& path) override;
  bool file_exists(const std::filesystem::path& path) override;
  SysResult<void> write_file(const std::filesystem::path& path, std::string_view bytes) override;
  SysResult<void> replace_file(const std::filesystem::path& from, const std::filesystem::path& to) override;
  SysResult<void> flush_directory(const std::filesystem::path& path) override;
  SysResult<void> remove_file(const std::filesystem::path& path) override;
  SysResult<std::optional<std::string>> read_own_file(const std::filesystem::path& path) override;
  // The lock is LockFileEx's on a handle of the file; a lock file it creates only the
  // system and Administrators may open, so no one else can hold its lock.
  SysResult<std::unique_ptr<FileLock>> lock_own_file(const std::filesystem::path& path) override;
  SysResult<void> rename_new(const std::filesystem::path& from, const std::filesystem::path& to) override;
};

}  // namespace tt::platform::windows
