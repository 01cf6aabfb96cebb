#pragma once
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "tt/platform/win_error.hpp"

namespace tt::platform {

// An exclusive lock on a file, held until this object goes.
class FileLock {
 public:
  virtual ~FileLock() = default;
};

// Something found at a name, or in a folder's place, that is not the program's own, held
// as it was judged: by the handle it was judged on where the system can rename an open
// file (Windows), by its identity where it renames only by name (Linux). Setting it aside
// moves this very thing, never whatever has taken its name since.
class FoundEntry {
 public:
  virtual ~FoundEntry() = default;
};

// What stands at a name and is not the program's own, and why: for a folder, a link or a
// file in its place (267) or another user's folder that cannot be taken back (5).
struct NotOwn {
  std::unique_ptr<FoundEntry> entry;
  WinError why = err::access_denied;
};

// A save that failed, at the step where it did.
struct SaveFailure {
  enum class Step {
    write,    // the temporary file could not be cleared or written
    replace,  // the temporary file could not be moved over the target
  };
  Step step;
  WinError error;
  // What stands at the temporary name and cannot be removed (a folder, say), when that is
  // what failed the save: the caller may set it aside and save again.
  std::unique_ptr<FoundEntry> blocking;
};

// The folders the program believes what it reads from.
enum class FolderUse {
  // Its data: only administrators and the system may change what is in it, users may read
  // (on Linux: the user the program runs as alone, mode 0700). Missing parents are made.
  data,
  // Its secrets: only administrators and the system may open it, and what is created in it
  // inherits that (on Linux: mode 0700). The parent must exist.
  secrets,
};

// The program believes a file of its data folder only when the file is its own: a plain
// file with a single name (not a link, a folder, a socket, a pipe or a device, nor a
// second name of a file elsewhere) owned by the administrators, the system, the account
// the program runs as or another administrator, that no one else may change (on Linux:
// owned by root or the program's user, writable by no group and no other user). The
// checks are made on the handle that is then read or locked, opened without following a
// link, so what was checked is what is used; what cannot be opened at all is judged
// without opening it, so that nothing put at a file's name makes the program fail.
//
// Names in a folder of the program's change only through this interface, and only on the
// very thing that was judged: set_aside moves what was found, save_file moves a new file
// of its own over the target. Where the system renames only by name (Linux), every copy
// of the program makes these changes under one lock between the processes of its account,
// after checking that the name still leads to what was judged.
class FileSystem {
 public:
  virtual ~FileSystem() = default;

  // The whole file. A missing file is error 2, a missing folder on the way error 3.
  virtual SysResult<std::string> read_file(const std::filesystem::path& path) = 0;
  // Creates the folder and any missing parents; an existing folder is fine.
  virtual SysResult<void> create_directories(const std::filesystem::path& path) = 0;
  // Makes the folder one the program believes for `use`, judged and changed through one
  // handle opened without following a link: an existing folder that someone else owns, or
  // whose access list lets others change it, is taken back and given the use's access
  // list (a secrets folder always is, whoever made it). What stands in its place and
  // cannot be made the program's own (a link, a file, another user's folder that cannot
  // be taken back) is given back as it was found, unchanged. A missing folder is created
  // when `create`, else left missing.
  virtual SysResult<std::optional<NotOwn>> own_folder(const std::filesystem::path& path, FolderUse use,
                                                      bool create) = 0;
  // True when a file (not a folder) exists at the path, through links.
  virtual bool file_exists(const std::filesystem::path& path) = 0;
  // Creates or truncates the file and writes the bytes, flushed to the disk. A new file
  // takes its folder's access list (on Linux: mode 0600, for its owner alone). Not for
  // files of the program's folders, which are saved with save_file.
  virtual SysResult<void> write_file(const std::filesystem::path& path, std::string_view bytes) = 0;
  // Deletes a file (a link itself, never what it points to); a missing file is error 2.
  virtual SysResult<void> remove_file(const std::filesystem::path& path) = 0;

  // Replaces the file whole, so that it always holds either its old or its new content in
  // full, whatever happens: the bytes go to a new file of the program's own at
  // "<path>.tmp" (created new, so no link is followed and no pipe or device opened; a stale
  // one is removed first), flushed to the disk, which then replaces the file; the folder's
  // names are flushed after. The folder must exist. Two saves of one file, by this
  // process or another, never meet: neither removes nor moves the other's temporary
  // file, so a save reported done holds what it wrote or what a later save wrote. A
  // save never fails because another copy or thread is reading the file. On failure the
  // temporary file is not left behind.
  virtual std::expected<void, SaveFailure> save_file(const std::filesystem::path& path, std::string_view bytes) = 0;

  // The whole file when it is the program's own; what stands at the path, unread, when it
  // is not (someone else's file, a link, a folder). A file that a save replaced while it
  // was being opened or read is read again by its name. A missing file is error 2, a
  // missing folder on the way error 3.
  virtual SysResult<std::variant<std::string, NotOwn>> read_own_file(const std::filesystem::path& path) = 0;
  // Opens the file, creating it for the program alone when it is missing, and waits until
  // it holds the file's exclusive lock, which every process that locks the file respects.
  // The lock is held only on the file the path leads to: should the name lead to another
  // file once the lock is had, that one is locked instead. What stands at the path,
  // unlocked, when it is not the program's own. A missing folder is error 3.
  virtual SysResult<std::variant<std::unique_ptr<FileLock>, NotOwn>> lock_own_file(
      const std::filesystem::path& path) = 0;
  // Renames what was found to `to`, which must not exist: an existing `to` is error 183
  // and is left as it is. When the name it was found at no longer leads to it (another
  // copy moved it first), nothing is moved and the error is 2.
  virtual SysResult<void> set_aside(const FoundEntry& found, const std::filesystem::path& to) = 0;
  // Renames what is at `from` itself (a link is moved, never what it points to) to `to`,
  // which must not exist: an existing `to` is error 183 and is left as it is.
  virtual SysResult<void> rename_new(const std::filesystem::path& from, const std::filesystem::path& to) = 0;

  // own_folder for data, creating it: a folder that cannot be made the program's own fails
  // with why.
  SysResult<void> create_protected_directories(const std::filesystem::path& path);
  // own_folder for data, leaving a missing folder missing.
  SysResult<void> protect_existing_directory(const std::filesystem::path& path);
  // own_folder for secrets, creating it.
  SysResult<void> create_private_directory(const std::filesystem::path& path);
};

// "<path>.tmp", the name save_file writes to first: for "backup.json" that is
// "backup.json.tmp".
std::filesystem::path temporary_sibling(const std::filesystem::path& path);

}  // namespace tt::platform
