#pragma once
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "tt/platform/win_error.hpp"

namespace tt::platform {

// An exclusive lock on a file, held until this object goes.
class FileLock {
 public:
  virtual ~FileLock() = default;
};

// The program believes a file of its data folder only when the file is its own: a plain
// file with a single name (not a link, a folder, a socket, a pipe or a device, nor a
// second name of a file elsewhere) owned by the administrators, the system, the account
// the program runs as or another administrator, that no one else may change (on Linux:
// owned by root or the program's user, writable by no group and no other user). The
// checks are made on the handle that is then read or locked, opened without following a
// link, so what was checked is what is used; what cannot be opened at all is judged
// without opening it, so that nothing put at a file's name makes the program fail.
class FileSystem {
 public:
  virtual ~FileSystem() = default;

  // The whole file. A missing file is error 2, a missing folder on the way error 3.
  virtual SysResult<std::string> read_file(const std::filesystem::path& path) = 0;
  // Creates the folder and any missing parents; an existing folder is fine.
  virtual SysResult<void> create_directories(const std::filesystem::path& path) = 0;
  // Creates the folder (and its parents) for files that an elevated program trusts:
  // only administrators and the system may change what is in it (on Linux: only the
  // user the program runs as may open it, mode 0700). An existing folder that someone
  // else owns, or whose access list lets others change it, is taken back and given that
  // access list. A link (a reparse point) where the folder should be is refused with
  // error 267.
  virtual SysResult<void> create_protected_directories(const std::filesystem::path& path) = 0;
  // Makes an existing folder one that only administrators and the system may change,
  // as create_protected_directories does, before an elevated program trusts what it
  // reads there; a missing folder stays missing.
  virtual SysResult<void> protect_existing_directory(const std::filesystem::path& path) = 0;
  // Creates the folder (its parent must exist) for secrets: only administrators and the
  // system may open it, and what is created in it inherits that. An existing folder is
  // given that access list again, whoever made it. A link (a reparse point) there is
  // refused with error 267 and left alone.
  virtual SysResult<void> create_private_directory(const std::filesystem::path& path) = 0;
  // True when a file (not a folder) exists at the path, through links.
  virtual bool file_exists(const std::filesystem::path& path) = 0;
  // Creates or truncates the file, writes the bytes and flushes them to the disk before
  // returning, so a later rename never exposes a short file. A new file takes its
  // folder's access list (on Linux: mode 0600, for its owner alone).
  virtual SysResult<void> write_file(const std::filesystem::path& path, std::string_view bytes) = 0;
  // Moves `from` over `to`, replacing an existing `to`.
  virtual SysResult<void> replace_file(const std::filesystem::path& from,
                                       const std::filesystem::path& to) = 0;
  // Flushes the folder's own entries (the names in it) to the disk, so a file moved
  // into it is found there after a power cut. Where the system has no such flush, and
  // the move itself is written through, nothing.
  virtual SysResult<void> flush_directory(const std::filesystem::path& path) = 0;
  // Deletes a file; a missing file is error 2.
  virtual SysResult<void> remove_file(const std::filesystem::path& path) = 0;

  // The whole file when it is the program's own; nothing, and nothing read, when what is
  // at the path is not (someone else's file, a link, a folder). A missing file is error 2,
  // a missing folder on the way error 3.
  virtual SysResult<std::optional<std::string>> read_own_file(const std::filesystem::path& path) = 0;
  // Opens the file, creating it for the program alone when it is missing, and waits until
  // it holds the file's exclusive lock, which every process that locks the file respects.
  // Null, and nothing locked, when what is at the path is not the program's own. A
  // missing folder is error 3.
  virtual SysResult<std::unique_ptr<FileLock>> lock_own_file(const std::filesystem::path& path) = 0;
  // Renames what is at `from` itself (a link is moved, never what it points to) to `to`,
  // which must not exist: an existing `to` is error 183 and is left as it is.
  virtual SysResult<void> rename_new(const std::filesystem::path& from, const std::filesystem::path& to) = 0;
};

}  // namespace tt::platform
