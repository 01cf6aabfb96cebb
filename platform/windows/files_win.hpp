#pragma once
// Files and folders through Win32 behind the platform interface: here how a save puts a
// new file in place and how what was found is moved aside, both through the very handle
// of the file concerned; which files and folders the program believes, and its folders'
// access lists, are in protected_folder.cpp.

#include <windows.h>

#include <functional>

#include "handle.hpp"
#include "tt/platform/file_tree.hpp"
#include "tt/platform/files.hpp"

namespace tt::platform::windows {

inline constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// What is left to read of an open file.
SysResult<std::string> read_to_end(HANDLE file);

// What is at the path itself, shared with everyone: a link or junction is opened, not
// followed, and a folder opens too, so that it can be told from a file.
Handle open_as_itself(const std::filesystem::path& path, DWORD access, DWORD disposition = OPEN_EXISTING,
                      SECURITY_ATTRIBUTES* sa = nullptr);

// The volume and file number of an open file or folder: the same file, whatever name
// leads to it.
SysResult<FileIdentity> identity_of(HANDLE h);

// Whether `path` itself (a link is not followed) is the file or folder `id` now.
bool leads_to(const std::filesystem::path& path, const FileIdentity& id);

// Marks an open file or empty folder for deletion: with POSIX semantics (the name goes
// at once) and the read-only attribute ignored, or, where the system lacks that, plainly.
SysResult<void> dispose(HANDLE h);

// Waiting out what another copy or thread of the program does at the same moment: a save
// writing at the temporary name, a reader holding a file a save replaces. A few seconds
// in all, in short waits, so that the first chance is taken.
class Patience {
 public:
  // False once the time is up; else waits a moment.
  bool wait() {
    if (::GetTickCount64() >= end_) return false;
    ::Sleep(waits_++ < 16 ? 0 : 1);
    return true;
  }

 private:
  ULONGLONG end_ = ::GetTickCount64() + 5000;
  unsigned waits_ = 0;
};

// What was found at a name, held open by the handle it was judged on: the system renames
// an open file by its handle, so setting it aside moves this very thing.
class Win32FoundEntry final : public FoundEntry {
 public:
  Win32FoundEntry(Handle handle, std::filesystem::path found_at, FileIdentity id)
      : handle_(std::move(handle)), found_at_(std::move(found_at)), id_(id) {}
  HANDLE handle() const { return handle_.get(); }
  const std::filesystem::path& found_at() const { return found_at_; }
  const FileIdentity& id() const { return id_; }

 private:
  Handle handle_;
  std::filesystem::path found_at_;
  FileIdentity id_;
};

// What stands at `path`, unread, held by the handle it was judged on.
SysResult<NotOwn> not_own(Handle judged, const std::filesystem::path& path, WinError why = err::access_denied);

class Win32FileSystem final : public FileSystem {
 public:
  // Points where a test may step in, to set the order of events with another copy of the
  // program; the program itself sets none.
  struct Seams {
    // lock_own_file: the lock file is open and judged the program's own, not yet locked.
    std::function<void(const std::filesystem::path& lock_file)> before_locking = nullptr;
    // read_own_file: the file is open, not yet judged.
    std::function<void(const std::filesystem::path& file)> before_judging = nullptr;
    // save_file: the system refused to replace the file (a reader holds it open where a
    // replace cannot pass an open file); the save waits a moment and tries again.
    std::function<void(const std::filesystem::path& file)> replace_refused = nullptr;
  };

  Win32FileSystem() = default;
  explicit Win32FileSystem(Seams seams) : seams_(std::move(seams)) {}

  SysResult<std::string> read_file(const std::filesystem::path& path) override;
  SysResult<void> create_directories(const std::filesystem::path& path) override;
  SysResult<std::optional<NotOwn>> own_folder(const std::filesystem::path& path, FolderUse use, bool create) override;
  bool file_exists(const std::filesystem::path& path) override;
  SysResult<void> write_file(const std::filesystem::path& path, std::string_view bytes) override;
  SysResult<void> remove_file(const std::filesystem::path& path) override;
  // The new file replaces the old with POSIX semantics where the system offers them
  // (Windows 10 1709 and later): a reader's open handle keeps the old file, which has no
  // name any more. Elsewhere (Wine) a replace cannot pass an open file, and is tried
  // again for a few seconds while readers finish.
  std::expected<void, SaveFailure> save_file(const std::filesystem::path& path, std::string_view bytes) override;
  SysResult<std::variant<std::string, NotOwn>> read_own_file(const std::filesystem::path& path) override;
  // The lock is LockFileEx's on a handle of the file; a lock file it creates only the
  // system and Administrators may open, so no one else can hold its lock.
  SysResult<std::variant<std::unique_ptr<FileLock>, NotOwn>> lock_own_file(const std::filesystem::path& path) override;
  SysResult<void> set_aside(const FoundEntry& found, const std::filesystem::path& to) override;
  SysResult<void> rename_new(const std::filesystem::path& from, const std::filesystem::path& to) override;

 private:
  Seams seams_;
};

}  // namespace tt::platform::windows
