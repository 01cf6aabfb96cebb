#pragma once
// Folder trees as the PC tools see them: folders held open and listed through the held
// folder, with every entry's own facts (links never followed), reading files while other
// programs keep using them, and deleting through the held folder, so that a link or a
// mount planted between a look and an action can never send the action somewhere else.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <vector>

#include "tt/platform/win_error.hpp"

namespace tt::platform {

// A reparse tag with this bit names another object: symbolic links, junctions and
// mount points. The tools never follow, count or touch those.
inline constexpr std::uint32_t kNameSurrogateBit = 0x20000000;
inline constexpr std::uint32_t kReparseTagMountPoint = 0xA0000003;
inline constexpr std::uint32_t kReparseTagSymlink = 0xA000000C;

inline constexpr bool is_name_surrogate(std::uint32_t reparse_tag) { return (reparse_tag & kNameSurrogateBit) != 0; }

// File attributes that say the file's data is not on this PC (a cloud file not
// downloaded, a file moved to remote storage): reading it would fetch the data, and
// with recall on open so would opening it other than as the entry itself.
inline constexpr std::uint32_t kAttributeOffline = 0x1000;
inline constexpr std::uint32_t kAttributeRecallOnOpen = 0x40000;
inline constexpr std::uint32_t kAttributeRecallOnDataAccess = 0x400000;

// What may be done with a file the tools would read, by its reparse tag (0 for none)
// and its attributes as a listing of the file's folder reports them (on an open handle
// the recall-on-open bit means extended attributes instead). A link is refused, as everywhere; a file whose data is not on this
// PC is left out, since reading it would download it; any other file is read, a
// reparse point as a plain file (a cloud file already here, a deduplicated or a
// compressed file).
enum class ReadVerdict : std::uint8_t { read, left_out, refused };

inline constexpr ReadVerdict verdict_for_reading(std::uint32_t reparse_tag, std::uint32_t attributes) {
  if (is_name_surrogate(reparse_tag)) return ReadVerdict::refused;
  if (attributes & (kAttributeOffline | kAttributeRecallOnOpen | kAttributeRecallOnDataAccess)) {
    return ReadVerdict::left_out;
  }
  return ReadVerdict::read;
}

namespace err {
// "The object manager encountered a reparse point while retrieving an object": what an
// action refused because a link stands where a file or folder stood is told with.
inline constexpr WinError reparse_point_encountered = 4395;
// "The file is currently not available for use on this computer": a file whose data is
// not on this PC, left unread.
inline constexpr WinError file_offline = 4350;
}  // namespace err

// Same volume and same file number: the same file, whatever names lead to it.
struct FileIdentity {
  std::uint64_t volume = 0;
  std::uint64_t file = 0;
  friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

// One entry's own facts, read without following a link.
struct FileFacts {
  bool is_folder = false;
  std::uint32_t reparse_tag = 0;  // 0 when the entry is no reparse point
  std::uint64_t size = 0;
  std::uint64_t last_write = 0;  // Windows file time: 100 ns units since 1601-01-01 UTC
  FileIdentity identity;

  bool is_name_surrogate() const { return platform::is_name_surrogate(reparse_tag); }
};

struct FolderEntry {
  std::filesystem::path::string_type name;  // one component, in the system's own form
  FileFacts facts;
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

// A folder held open. Everything is done through the held folder itself: its listing,
// the facts of its entries, opening a subfolder or a file and deleting a file. So
// whatever is renamed, swapped for a link or mounted meanwhile, what is done happens in
// the folder whose entries were looked at, and never in another. Several threads may
// open subfolders and files of one held folder at once.
class OpenFolder {
 public:
  virtual ~OpenFolder() = default;
  virtual FileIdentity identity() const = 0;
  // This folder and every folder above it up to the top of the tree, nearest first, as
  // they stand now: those above it on its own volume, through whichever mount of the
  // volume, then those above the folder the volume is mounted in. The way to tell that
  // a folder lies inside another, whatever name (a link, another mount of the same
  // folder) leads to either; a folder above that no name reaches is left out.
  virtual SysResult<std::vector<FileIdentity>> lineage() = 0;
  // Lists the entries in the order the system gives them, each with its own facts;
  // entries whose facts cannot be read are left out, and "." and ".." are never given.
  // An entry that is the root of another mounted volume is described as a mount point.
  virtual SysResult<void> list(const std::function<void(FolderEntry&&)>& each) = 0;
  // The subfolder `name`; a link or mount point there is refused with
  // reparse_point_encountered, a file with directory_expected. The open itself refuses
  // them, so nothing swapped in between a look and the open is ever entered.
  virtual SysResult<std::unique_ptr<OpenFolder>> open_subfolder(const std::filesystem::path& name) = 0;
  // The file `name` open for reading, judged as verdict_for_reading judges it before a
  // byte is read: a link there is refused with reparse_point_encountered and
  // never followed, a file whose data is not on this PC with file_offline and never
  // fetched, any other reparse point is read as a plain file; a folder is refused with
  // access_denied.
  virtual SysResult<std::unique_ptr<ReadableFile>> open_file(const std::filesystem::path& name) = 0;
  // Deletes the file `name`, read-only or not, if it is still the file `judged`; another
  // file put there since is refused with file_not_found and left alone. A folder there
  // is refused with access_denied, a link or other reparse point with
  // reparse_point_encountered; neither is touched.
  virtual SysResult<void> delete_file(const std::filesystem::path& name, const FileIdentity& judged) = 0;
  // Removes the subfolder `name` if it is empty (dir_not_empty otherwise). A link there
  // is refused and left alone.
  virtual SysResult<void> remove_empty_subfolder(const std::filesystem::path& name) = 0;
};

class FileTree {
 public:
  virtual ~FileTree() = default;
  // The path with every link resolved, as the system names the object.
  virtual SysResult<std::filesystem::path> resolve(const std::filesystem::path& path) = 0;
  // Holds the folder open; with `follow_link` false a link at `path` itself is refused
  // (reparse_point_encountered), written with trailing separators or without. A path
  // whose own folder is the root of a mounted volume is an ordinary folder here: only
  // what lies below a held folder is judged by the volume it is on.
  virtual SysResult<std::unique_ptr<OpenFolder>> open_folder(const std::filesystem::path& path,
                                                             bool follow_link) = 0;
};

}  // namespace tt::platform
