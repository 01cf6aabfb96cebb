#pragma once
// File trees for the tools' tests: an in-memory tree that lists entries in the order it
// was given them, and a wrapper around a real tree that injects failures and runs a
// test's code at chosen moments (to swap a folder for a link mid-clean, say).

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "tt/platform/file_tree.hpp"

namespace tt::testing {

// The file at `path`, opened for reading inside its folder (a link at the folder
// followed, none at the file): how the tools read a file they found.
inline platform::SysResult<std::unique_ptr<platform::ReadableFile>> open_file_at(platform::FileTree& tree,
                                                                                const std::filesystem::path& path) {
  auto folder = tree.open_folder(path.parent_path(), true);
  if (!folder) return std::unexpected(folder.error());
  return (*folder)->open_file(path.filename());
}

class MemoryFileTree final : public platform::FileTree {
 public:
  // Adds an entry to its folder's listing (the folder itself need not be added).
  void add_file(const std::filesystem::path& path, std::uint64_t size, std::uint64_t last_write = 0,
                std::uint32_t reparse_tag = 0) {
    folders_[path.parent_path()].push_back(
        {path.filename().native(), {false, reparse_tag, size, last_write, next_id()}});
  }
  void add_folder(const std::filesystem::path& path, std::uint32_t reparse_tag = 0) {
    folders_[path.parent_path()].push_back({path.filename().native(), {true, reparse_tag, 0, 0, next_id()}});
    folders_[path];
  }
  std::function<void(const std::filesystem::path&)> on_list;
  std::vector<std::filesystem::path> listed;
  std::vector<std::filesystem::path> deleted;  // files deleted, in order; they stay listed
  std::function<void(const std::filesystem::path&)> on_delete;  // after each deletion, with the file's path

  platform::SysResult<std::filesystem::path> resolve(const std::filesystem::path& path) override { return path; }
  platform::SysResult<std::unique_ptr<platform::OpenFolder>> open_folder(const std::filesystem::path& path,
                                                                         bool) override {
    if (!folders_.contains(path)) return platform::sys_fail(platform::err::path_not_found);
    return std::make_unique<Folder>(*this, path);
  }

 private:
  class Folder final : public platform::OpenFolder {
   public:
    Folder(MemoryFileTree& tree, std::filesystem::path path) : tree_(tree), path_(std::move(path)) {}
    platform::FileIdentity identity() const override { return {}; }
    platform::SysResult<std::vector<platform::FileIdentity>> lineage() override {
      return std::vector<platform::FileIdentity>{};
    }
    platform::SysResult<void> list(const std::function<void(platform::FolderEntry&&)>& each) override {
      tree_.listed.push_back(path_);
      if (tree_.on_list) tree_.on_list(path_);
      for (platform::FolderEntry e : tree_.folders_.at(path_)) each(std::move(e));
      return {};
    }
    platform::SysResult<std::unique_ptr<platform::OpenFolder>> open_subfolder(const std::filesystem::path& name) override {
      for (const platform::FolderEntry& e : tree_.folders_.at(path_)) {
        if (e.name != name.native()) continue;
        if (e.facts.is_name_surrogate()) return platform::sys_fail(platform::err::reparse_point_encountered);
        if (!e.facts.is_folder) return platform::sys_fail(platform::err::directory_expected);
        return std::make_unique<Folder>(tree_, path_ / name);
      }
      return platform::sys_fail(platform::err::file_not_found);
    }
    platform::SysResult<std::unique_ptr<platform::ReadableFile>> open_file(const std::filesystem::path&) override {
      return platform::sys_fail(platform::err::access_denied);
    }
    platform::SysResult<void> delete_file(const std::filesystem::path& name, const platform::FileIdentity&) override {
      tree_.deleted.push_back(path_ / name);
      if (tree_.on_delete) tree_.on_delete(path_ / name);
      return {};
    }
    platform::SysResult<void> remove_empty_subfolder(const std::filesystem::path&) override {
      return platform::sys_fail(platform::err::dir_not_empty);
    }

   private:
    MemoryFileTree& tree_;
    std::filesystem::path path_;
  };

  platform::FileIdentity next_id() { return {1, ++ids_}; }

  std::map<std::filesystem::path, std::vector<platform::FolderEntry>> folders_;
  std::uint64_t ids_ = 0;
};

// Passes everything to a real tree, except what the test arranges.
class HookedFileTree final : public platform::FileTree {
 public:
  explicit HookedFileTree(platform::FileTree& real) : real_(real) {}

  // Deleting a file of this name fails with this code.
  std::map<std::string, platform::WinError> delete_failures;
  // Runs before every file deletion, with the file's name.
  std::function<void(const std::filesystem::path&)> before_delete;
  // Runs before a folder is opened to be walked into, with the folder's path.
  std::function<void(const std::filesystem::path&)> before_reach;
  // Runs before every call that names a path from the top (resolving it, opening a
  // folder or a file by it), with the path: what the path names may be changed there.
  std::function<void(const std::filesystem::path&)> before_named;
  // Opening these folders, by path or from the folder above, fails with this code.
  std::map<std::filesystem::path, platform::WinError> open_failures;
  // Opening these paths for reading fails with access denied.
  std::vector<std::filesystem::path> unreadable;
  // Opening these paths for reading fails with this code.
  std::map<std::filesystem::path, platform::WinError> read_failures;
  // Runs before a file is opened for reading, with its path.
  std::function<void(const std::filesystem::path&)> before_open;
  // Runs before every read of an open file.
  std::function<void(const std::filesystem::path&, std::uint64_t offset)> before_read;

  platform::SysResult<std::filesystem::path> resolve(const std::filesystem::path& p) override {
    if (before_named) before_named(p);
    return real_.resolve(p);
  }
  platform::SysResult<std::unique_ptr<platform::OpenFolder>> open_folder(const std::filesystem::path& p,
                                                                         bool follow) override {
    if (before_named) before_named(p);
    if (before_reach) before_reach(p);
    if (const auto failure = open_failures.find(p); failure != open_failures.end()) {
      return platform::sys_fail(failure->second);
    }
    auto f = real_.open_folder(p, follow);
    if (!f) return std::unexpected(f.error());
    return std::make_unique<Folder>(*this, p, std::move(*f));
  }

 private:
  class Folder final : public platform::OpenFolder {
   public:
    Folder(HookedFileTree& owner, std::filesystem::path path, std::unique_ptr<platform::OpenFolder> real)
        : owner_(owner), path_(std::move(path)), real_(std::move(real)) {}
    platform::FileIdentity identity() const override { return real_->identity(); }
    platform::SysResult<std::vector<platform::FileIdentity>> lineage() override { return real_->lineage(); }
    platform::SysResult<void> list(const std::function<void(platform::FolderEntry&&)>& each) override {
      return real_->list(each);
    }
    platform::SysResult<std::unique_ptr<platform::OpenFolder>> open_subfolder(const std::filesystem::path& n) override {
      if (owner_.before_reach) owner_.before_reach(path_ / n);
      if (const auto failure = owner_.open_failures.find(path_ / n); failure != owner_.open_failures.end()) {
        return platform::sys_fail(failure->second);
      }
      auto f = real_->open_subfolder(n);
      if (!f) return std::unexpected(f.error());
      return std::make_unique<Folder>(owner_, path_ / n, std::move(*f));
    }
    platform::SysResult<std::unique_ptr<platform::ReadableFile>> open_file(const std::filesystem::path& n) override {
      return owner_.readable(path_ / n, [&] { return real_->open_file(n); });
    }
    platform::SysResult<void> delete_file(const std::filesystem::path& n, const platform::FileIdentity& judged) override {
      if (owner_.before_delete) owner_.before_delete(n);
      const auto it = owner_.delete_failures.find(n.string());
      if (it != owner_.delete_failures.end()) return platform::sys_fail(it->second);
      return real_->delete_file(n, judged);
    }
    platform::SysResult<void> remove_empty_subfolder(const std::filesystem::path& n) override {
      return real_->remove_empty_subfolder(n);
    }

   private:
    HookedFileTree& owner_;
    std::filesystem::path path_;
    std::unique_ptr<platform::OpenFolder> real_;
  };

  class File final : public platform::ReadableFile {
   public:
    File(HookedFileTree& owner, std::filesystem::path path, std::unique_ptr<platform::ReadableFile> real)
        : owner_(owner), path_(std::move(path)), real_(std::move(real)) {}
    platform::FileIdentity identity() const override { return real_->identity(); }
    platform::SysResult<std::size_t> read_at(std::uint64_t offset, std::span<std::byte> buffer) override {
      if (owner_.before_read) owner_.before_read(path_, offset);
      return real_->read_at(offset, buffer);
    }

   private:
    HookedFileTree& owner_;
    std::filesystem::path path_;
    std::unique_ptr<platform::ReadableFile> real_;
  };

  // A file opened by `open`, unless the test made it unreadable; its reads are hooked.
  template <class Open>
  platform::SysResult<std::unique_ptr<platform::ReadableFile>> readable(const std::filesystem::path& p, Open open) {
    if (before_open) before_open(p);
    for (const auto& u : unreadable) {
      if (u == p) return platform::sys_fail(platform::err::access_denied);
    }
    if (const auto failure = read_failures.find(p); failure != read_failures.end()) {
      return platform::sys_fail(failure->second);
    }
    auto f = open();
    if (!f) return std::unexpected(f.error());
    return std::make_unique<File>(*this, p, std::move(*f));
  }

  platform::FileTree& real_;
};

}  // namespace tt::testing
