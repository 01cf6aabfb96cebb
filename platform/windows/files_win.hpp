#pragma once
#include <mutex>
#include <string>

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
  // `library` is System Restore's client library; tests name one that does not exist.
  explicit Win32SystemRestore(std::wstring library = L"srclient.dll") : library_(std::move(library)) {}
  Status set_restore_point(std::uint32_t event_type, std::uint32_t point_type, std::int64_t sequence,
                           std::string_view description) override;

 private:
  // The library's entry point, or why it could not be had. Looked up once, on first
  // use; a failed lookup keeps its own error, so every later request reports the same
  // cause rather than whatever error the thread met last.
  struct Entry {
    void* call = nullptr;
    WinError error = 0;
  };
  const Entry& entry();

  std::wstring library_;
  std::once_flag once_;
  Entry entry_;
};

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
