#pragma once
// Folder trees as the PC tools see them: listing a folder with every entry's own facts
// (links never followed), reading files while other programs keep using them, and
// deleting through folders held open, so that a link planted between a look and an
// action can never send the action somewhere else.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>

#include "tt/platform/win_error.hpp"

namespace tt::platform {

// A reparse tag with this bit names another object: symbolic links, junctions and
// mount points. The tools never follow, count or touch those.
inline constexpr std::uint32_t kNameSurrogateBit = 0x20000000;
inline constexpr std::uint32_t kReparseTagMountPoint = 0xA0000003;
inline constexpr std::uint32_t kReparseTagSymlink = 0xA000000C;

namespace err {
// "The object manager encountered a reparse point while retrieving an object": what an
// action refused because a link stands where a file or folder stood is told with.
inline constexpr WinError reparse_point_encountered = 4395;
}  // namespace err

// One entry's own facts, read without following a link.
struct FileFacts {
  bool is_folder = false;
  std::uint32_t reparse_tag = 0;  // 0 when the entry is no reparse point
  std::uint64_t size = 0;
  std::uint64_t last_write = 0;  // Windows file time: 100 ns units since 1601-01-01 UTC

  bool is_name_surrogate() const { return (reparse_tag & kNameSurrogateBit) != 0; }
};

struct FolderEntry {
  std::filesystem::path::string_type name;  // one component, in the system's own form
  FileFacts facts;
};

// Same volume and same file number: the same file, whatever names lead to it.
struct FileIdentity {
  std::uint64_t volume = 0;
  std::uint64_t file = 0;
  friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

// A file open for reading, shared so that other programs may read, write and delete
// it meanwhile.
class ReadableFile {
 public:
  virtual ~ReadableFile() = default;
  virtual FileIdentity identity() const = 0;
  // Reads up to `buffer.size()` bytes at `offset`; fewer only at the end of the file.
  virtual SysResult<std::size_t> read_at(std::uint64_t offset, std::span<std::byte> buffer) = 0;
};

// A folder held open. It is never a link, and while it is held its place cannot be
// swapped for one: every action names an entry relative to it.
class OpenFolder {
 public:
  virtual ~OpenFolder() = default;
  // The subfolder `name`; a link or mount point there is refused with
  // reparse_point_encountered, a file with directory_expected.
  virtual SysResult<std::unique_ptr<OpenFolder>> open_subfolder(const std::filesystem::path& name) = 0;
  // Deletes the file `name`, read-only or not. A folder there is refused with
  // access_denied, a link with reparse_point_encountered; neither is touched.
  virtual SysResult<void> delete_file(const std::filesystem::path& name) = 0;
  // Removes the subfolder `name` if it is empty (dir_not_empty otherwise). A link there
  // is refused and left alone.
  virtual SysResult<void> remove_empty_subfolder(const std::filesystem::path& name) = 0;
};

class FileTree {
 public:
  virtual ~FileTree() = default;
  // The path's own facts; a link is described, not followed.
  virtual SysResult<FileFacts> facts(const std::filesystem::path& path) = 0;
  // True when the path, links followed, is an existing folder.
  virtual bool is_folder(const std::filesystem::path& path) = 0;
  // The path with every link resolved, as the system names the object.
  virtual SysResult<std::filesystem::path> resolve(const std::filesystem::path& path) = 0;
  // Lists the folder's entries in the order the system gives them; entries whose facts
  // cannot be read are left out. With `follow_link` false a link at `path` itself is
  // refused (reparse_point_encountered). "." and ".." are never given.
  virtual SysResult<void> list_folder(const std::filesystem::path& path, bool follow_link,
                                      const std::function<void(FolderEntry&&)>& each) = 0;
  // Holds the folder open; with `follow_link` false a link at `path` is refused.
  virtual SysResult<std::unique_ptr<OpenFolder>> open_folder(const std::filesystem::path& path,
                                                             bool follow_link) = 0;
  virtual SysResult<std::unique_ptr<ReadableFile>> open_for_reading(const std::filesystem::path& path) = 0;
};

}  // namespace tt::platform
