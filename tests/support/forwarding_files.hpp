#pragma once
// A file system that hands every call to another one: a test's wrapper around the native
// files derives from it and overrides only the calls it watches or changes.

#include "tt/platform/files.hpp"

namespace tt::testing {

class ForwardingFileSystem : public platform::FileSystem {
 public:
  explicit ForwardingFileSystem(platform::FileSystem& files) : files_(files) {}

  platform::SysResult<std::string> read_file(const std::filesystem::path& path) override {
    return files_.read_file(path);
  }
  platform::SysResult<void> create_directories(const std::filesystem::path& path) override {
    return files_.create_directories(path);
  }
  platform::SysResult<void> create_protected_directories(const std::filesystem::path& path) override {
    return files_.create_protected_directories(path);
  }
  platform::SysResult<void> protect_existing_directory(const std::filesystem::path& path) override {
    return files_.protect_existing_directory(path);
  }
  platform::SysResult<void> create_private_directory(const std::filesystem::path& path) override {
    return files_.create_private_directory(path);
  }
  bool file_exists(const std::filesystem::path& path) override { return files_.file_exists(path); }
  platform::SysResult<void> write_file(const std::filesystem::path& path, std::string_view bytes) override {
    return files_.write_file(path, bytes);
  }
  platform::SysResult<void> replace_file(const std::filesystem::path& from, const std::filesystem::path& to) override {
    return files_.replace_file(from, to);
  }
  platform::SysResult<void> flush_directory(const std::filesystem::path& path) override {
    return files_.flush_directory(path);
  }
  platform::SysResult<void> remove_file(const std::filesystem::path& path) override {
    return files_.remove_file(path);
  }
  platform::SysResult<std::optional<std::string>> read_own_file(const std::filesystem::path& path) override {
    return files_.read_own_file(path);
  }
  platform::SysResult<std::unique_ptr<platform::FileLock>> lock_own_file(const std::filesystem::path& path) override {
    return files_.lock_own_file(path);
  }
  platform::SysResult<void> rename_new(const std::filesystem::path& from, const std::filesystem::path& to) override {
    return files_.rename_new(from, to);
  }

 private:
  platform::FileSystem& files_;
};

}  // namespace tt::testing
