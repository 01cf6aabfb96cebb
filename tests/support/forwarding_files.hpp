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
  platform::SysResult<std::optional<platform::NotOwn>> own_folder(const std::filesystem::path& path,
                                                                  platform::FolderUse use, bool create) override {
    return files_.own_folder(path, use, create);
  }
  bool file_exists(const std::filesystem::path& path) override { return files_.file_exists(path); }
  platform::SysResult<void> write_file(const std::filesystem::path& path, std::string_view bytes) override {
    return files_.write_file(path, bytes);
  }
  platform::SysResult<void> remove_file(const std::filesystem::path& path) override {
    return files_.remove_file(path);
  }
  std::expected<void, platform::SaveFailure> save_file(const std::filesystem::path& path,
                                                       std::string_view bytes) override {
    return files_.save_file(path, bytes);
  }
  platform::SysResult<std::variant<std::string, platform::NotOwn>> read_own_file(
      const std::filesystem::path& path) override {
    return files_.read_own_file(path);
  }
  platform::SysResult<std::variant<std::unique_ptr<platform::FileLock>, platform::NotOwn>> lock_own_file(
      const std::filesystem::path& path) override {
    return files_.lock_own_file(path);
  }
  platform::SysResult<void> set_aside(const platform::FoundEntry& found, const std::filesystem::path& to) override {
    return files_.set_aside(found, to);
  }
  platform::SysResult<void> rename_new(const std::filesystem::path& from, const std::filesystem::path& to) override {
    return files_.rename_new(from, to);
  }

 private:
  platform::FileSystem& files_;
};

}  // namespace tt::testing
