#pragma once
#include "tt/platform/desktop.hpp"
#include "tt/platform/environment.hpp"
#include "tt/platform/files.hpp"
#include "tt/platform/system_errors.hpp"
#include "tt/platform/system_restore.hpp"

namespace tt::platform::windows {

class Win32Environment final : public Environment {
 public:
  std::optional<std::string> get(std::string_view name) const override;
};

class Win32SystemErrors final : public SystemErrors {
 public:
  std::string message(WinError code) const override;
};

class Win32MessageBoxes final : public MessageBoxes {
 public:
  int show(std::string_view text, std::string_view caption, std::uint32_t style) override;
};

class Win32Elevation final : public Elevation {
 public:
  bool is_user_an_admin() const override;
};

class Win32SystemRestore final : public SystemRestore {
 public:
  Status set_restore_point(std::uint32_t event_type, std::uint32_t point_type, std::int64_t sequence,
                           std::string_view description) override;
};

class Win32FileSystem final : public FileSystem {
 public:
  SysResult<std::string> read_file(const std::filesystem::path& path) override;
  SysResult<void> create_directories(const std::filesystem::path& path) override;
  SysResult<void> create_protected_directories(const std::filesystem::path& path) override;
  SysResult<void> create_private_directory(const std::filesystem::path& path) override;
  bool file_exists(const std::filesystem::path& path) override;
  SysResult<void> write_file(const std::filesystem::path& path, std::string_view bytes) override;
  SysResult<void> replace_file(const std::filesystem::path& from, const std::filesystem::path& to) override;
  SysResult<void> remove_file(const std::filesystem::path& path) override;
};

}  // namespace tt::platform::windows
