#pragma once
// Files and folders through Win32 behind the platform interface; the folders only
// administrators may change are made in protected_folder.cpp.

#include "tt/platform/files.hpp"

namespace tt::platform::windows {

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
};

}  // namespace tt::platform::windows
