#include "files_linux.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <mutex>
#include <system_error>
#include <utility>
#include <variant>

#include "fd.hpp"

namespace tt::platform::linux_backend {
namespace {

// Windows tells a missing file (2) from a missing folder on the way to it (3).
WinError missing_code(const std::filesystem::path& path) {
  std::error_code ec;
  const auto parent = path.parent_path();
  if (!parent.empty() && !std::filesystem::is_directory(parent, ec)) return err::path_not_found;
  return err::file_not_found;
}

// The program's folders and files are its user's alone, as on Windows the data folder
// is the administrators' and the system's.
constexpr mode_t kPrivateFolderMode = 0700;
constexpr mode_t kPrivateFileMode = 0600;

WinError error_at(const std::filesystem::path& path, int e) {
  if (e == ENOENT) return missing_code(path);
  return win_error_from_errno(e);
}

WinError last_error(const std::filesystem::path& path) { return error_at(path, errno); }

// How often a name may turn out to lead to a file that has none any more, or to something
// other than what was judged, before a reader gives up: each time, another copy replaced
// the file in between, so this is reached only if saves never stop.
constexpr int kOpenAgain = 64;

// Root stands for the administrators and the system. A file with a second name is not
// the program's own, whoever owns it: where the system lets users link files they do not
// own, a name in the data folder may stand for a file of root's anywhere else.
bool is_own(const struct stat& st) {
  return judge_file(st.st_mode, st.st_nlink, st.st_uid, ::geteuid()) == FileVerdict::own;
}

// What was found at a name, by its identity: the same name leading to the same file.
class PosixFound final : public FoundEntry {
 public:
  PosixFound(std::filesystem::path at, const struct stat& st) : path(std::move(at)), dev(st.st_dev), ino(st.st_ino) {}
  bool is(const struct stat& st) const { return st.st_dev == dev && st.st_ino == ino; }

  const std::filesystem::path path;
  const dev_t dev;
  const ino_t ino;
};

NotOwn not_own(const std::filesystem::path& path, const struct stat& st, WinError why = err::access_denied) {
  return NotOwn{std::make_unique<PosixFound>(path, st), why};
}

// Opened without following a link (a link at the path is refused with ELOOP) and without
// waiting for a writer of a named pipe, which is then found not to be a plain file.
constexpr int kOwnFileFlags = O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;

// What is at the path is not the program's own file when it is a link, a folder, or a
// file the program's user may not open.
bool names_no_own_file(int e) { return e == ELOOP || e == EISDIR || e == EACCES || e == EPERM; }

// After an open of the path failed with `e`: what is there, when it is not the program's
// own file, judged without opening it. A socket cannot be opened (ENXIO), nor may a
// device be; anything that is no plain file of the program's is no reason to fail, only
// to set it aside. A plain file of its own that failed to open is a real failure.
std::optional<NotOwn> found_without_opening(const std::filesystem::path& path, int e) {
  if (e == ENOENT) return std::nullopt;
  struct stat st {};
  if (::fstatat(AT_FDCWD, path.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return std::nullopt;
  if (names_no_own_file(e) || !is_own(st)) return not_own(path, st);
  return std::nullopt;
}

// Whether the name leads to the file open on `fd` (the file has not been moved or
// replaced since it was opened).
bool still_named(const std::filesystem::path& path, const struct stat& opened) {
  struct stat now {};
  return ::fstatat(AT_FDCWD, path.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 && now.st_dev == opened.st_dev &&
         now.st_ino == opened.st_ino;
}

class FlockedFile final : public FileLock {
 public:
  explicit FlockedFile(Fd fd) : fd_(std::move(fd)) {}  // closing the descriptor lets go of the lock

 private:
  Fd fd_;
};

SysResult<void> flock_exclusive(const Fd& fd) {
  while (::flock(fd.get(), LOCK_EX) != 0) {
    if (errno != EINTR) return sys_fail(win_error_from_errno(errno));
  }
  return {};
}

SysResult<std::string> read_to_end(const Fd& fd) {
  std::string out;
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return sys_fail(win_error_from_errno(errno));
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  return out;
}

SysResult<void> write_all(const Fd& fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd.get(), bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return sys_fail(win_error_from_errno(errno));
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

SysResult<void> flush_folder(const std::filesystem::path& path) {
  const auto dir_path = path.empty() ? std::filesystem::path(".") : path;
  Fd dir(::open(dir_path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() < 0) return sys_fail(last_error(dir_path));
  if (::fsync(dir.get()) != 0) return sys_fail(win_error_from_errno(errno));
  return {};
}

// Renames what is at `from` to `to` unless something is there; never replaces.
SysResult<void> rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return {};
  if (errno == EEXIST) return sys_fail(err::already_exists);
  if (errno != EINVAL && errno != ENOSYS) return sys_fail(last_error(from));
  // A file system that cannot refuse to replace: only a name that is free is used. Names
  // change only under the names lock, so no other copy takes it in between.
  struct stat st {};
  if (::lstat(to.c_str(), &st) == 0) return sys_fail(err::already_exists);
  if (std::rename(from.c_str(), to.c_str()) != 0) return sys_fail(last_error(from));
  return {};
}

// A file opened at a path without following a link, with its status read on the descriptor.
struct OpenFile {
  Fd fd;
  struct stat st {};
};
// What opening a file of the program's found: the file, when it is the program's own; what
// stands there, when it is not; nothing, when the file opened has no name any more (a save
// replaced it in between), so that the name is to be opened again.
using Opened = std::variant<OpenFile, NotOwn, std::monostate>;

SysResult<Opened> open_own_file(const std::filesystem::path& path, int flags) {
  OpenFile file{Fd(::open(path.c_str(), flags | kOwnFileFlags, kPrivateFileMode))};
  if (file.fd.get() < 0) {
    const int e = errno;
    if (auto found = found_without_opening(path, e)) return Opened(std::move(*found));
    return sys_fail(error_at(path, e));
  }
  if (::fstat(file.fd.get(), &file.st) != 0) return sys_fail(win_error_from_errno(errno));
  switch (judge_file(file.st.st_mode, file.st.st_nlink, file.st.st_uid, ::geteuid())) {
    case FileVerdict::replaced: return Opened(std::monostate{});
    case FileVerdict::not_own: return Opened(not_own(path, file.st));
    case FileVerdict::own: break;
  }
  return Opened(std::move(file));
}

// Makes the open folder the program's user's alone. A folder someone else made is taken
// back, which only a privileged program may do; another user's that cannot be is not the
// program's own. A folder of the user's own that lets no one else in is left as it is:
// one made read-only is then only read.
SysResult<std::optional<NotOwn>> take_back(const std::filesystem::path& path, const Fd& dir) {
  struct stat st {};
  if (::fstat(dir.get(), &st) != 0) return sys_fail(win_error_from_errno(errno));
  const bool taken = st.st_uid != ::geteuid();
  if (taken && ::fchown(dir.get(), ::geteuid(), ::getegid()) != 0) {
    if (errno == EPERM) return std::optional(not_own(path, st));
    return sys_fail(win_error_from_errno(errno));
  }
  const bool others_may_enter = (st.st_mode & 077) != 0;
  if ((taken || others_may_enter) && ::fchmod(dir.get(), kPrivateFolderMode) != 0) {
    // Nothing on a read-only drive changes, so a folder of this user's there that no one
    // else could write before is believed as it is.
    const bool believed_as_is = errno == EROFS && !taken && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
    if (!believed_as_is) return sys_fail(win_error_from_errno(errno));
  }
  return std::optional<NotOwn>();
}

}  // namespace

FileVerdict judge_file(mode_t mode, nlink_t links, uid_t owner, uid_t euid) {
  if (S_ISREG(mode) && links == 0) return FileVerdict::replaced;
  const bool trusted_owner = owner == euid || owner == 0;
  const bool own = S_ISREG(mode) && links == 1 && trusted_owner && (mode & (S_IWGRP | S_IWOTH)) == 0;
  return own ? FileVerdict::own : FileVerdict::not_own;
}

WinError win_error_from_errno(int e) {
  switch (e) {
    case 0: return err::success;
    case ENOENT: return err::file_not_found;
    case ENOTDIR: return err::path_not_found;
    case EACCES: case EPERM: case EISDIR: return err::access_denied;
    case EROFS: return err::write_protect;
    case EEXIST: return err::already_exists;
    case ENOTEMPTY: return err::dir_not_empty;
    case ENOSPC: case EDQUOT: return err::disk_full;
    case ENOMEM: return err::not_enough_memory;
    case EBUSY: case ETXTBSY: return err::sharing_violation;
    case EINVAL: case ENAMETOOLONG: return err::invalid_parameter;
    case EBADF: return err::invalid_handle;
    default: return err::gen_failure;
  }
}

// Held while a name is changed. With a lock file, flock's lock on a descriptor of its own,
// which every other descriptor waits for, in this process as in others.
class PosixFileSystem::NamesHeld {
 public:
  explicit NamesHeld(Fd fd) : fd_(std::move(fd)) {}
  explicit NamesHeld(std::unique_lock<std::mutex> in_process) : in_process_(std::move(in_process)) {}

 private:
  Fd fd_;
  std::unique_lock<std::mutex> in_process_;
};

SysResult<PosixFileSystem::NamesHeld> PosixFileSystem::hold_names() const {
  if (names_lock_.empty()) {
    static std::mutex names;
    return NamesHeld(std::unique_lock(names));
  }
  std::error_code ec;
  std::filesystem::create_directories(names_lock_.parent_path(), ec);
  if (ec) return sys_fail(win_error_from_errno(ec.value()));
  Fd fd(::open(names_lock_.c_str(), O_RDWR | O_CREAT | kOwnFileFlags, kPrivateFileMode));
  if (fd.get() < 0) return sys_fail(last_error(names_lock_));
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return sys_fail(win_error_from_errno(errno));
  // Only a lock file of this user's keeps anyone from holding it for ever.
  if (!is_own(st)) return sys_fail(err::access_denied);
  if (auto locked = flock_exclusive(fd); !locked) return sys_fail(locked.error());
  return NamesHeld(std::move(fd));
}

SysResult<std::string> PosixFileSystem::read_file(const std::filesystem::path& path) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return sys_fail(last_error(path));
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return sys_fail(win_error_from_errno(errno));
  if (S_ISDIR(st.st_mode)) return sys_fail(err::access_denied);  // as Windows answers
  return read_to_end(fd);
}

SysResult<void> PosixFileSystem::create_directories(const std::filesystem::path& path) {
  std::error_code ec;
  std::filesystem::create_directories(path, ec);
  if (ec) return sys_fail(ec.value() == EEXIST ? err::already_exists : win_error_from_errno(ec.value()));
  return {};
}

SysResult<std::optional<NotOwn>> PosixFileSystem::own_folder(const std::filesystem::path& path, FolderUse use,
                                                             bool create) {
  for (int attempt = 0; attempt < kOpenAgain; ++attempt) {
    Fd dir(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (dir.get() >= 0) return take_back(path, dir);
    const int e = errno;
    if (e == ENOENT) {
      if (!create) return std::optional<NotOwn>();  // nothing there to trust yet
      if (use == FolderUse::data && path.has_parent_path() && path.parent_path() != path) {
        if (auto parents = create_directories(path.parent_path()); !parents) return sys_fail(parents.error());
      }
      // Made by this user with no one else let in; judged on a descriptor all the same.
      if (::mkdir(path.c_str(), kPrivateFolderMode) != 0 && errno != EEXIST) return sys_fail(last_error(path));
      continue;
    }
    struct stat st {};
    if (::fstatat(AT_FDCWD, path.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;  // gone again: look anew
    // A link or a file in the folder's place, or a folder this user may not even open.
    if (e == ELOOP || e == ENOTDIR) return std::optional(not_own(path, st, err::directory_expected));
    if (e == EACCES) return std::optional(not_own(path, st, err::access_denied));
    return sys_fail(win_error_from_errno(e));
  }
  return sys_fail(err::sharing_violation);
}

bool PosixFileSystem::file_exists(const std::filesystem::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

SysResult<void> PosixFileSystem::write_file(const std::filesystem::path& path, std::string_view bytes) {
  Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, kPrivateFileMode));
  if (fd.get() < 0) return sys_fail(last_error(path));
  if (auto written = write_all(fd, bytes); !written) return written;
  if (::fsync(fd.get()) != 0) return sys_fail(win_error_from_errno(errno));
  if (::close(fd.release()) != 0) return sys_fail(win_error_from_errno(errno));
  return {};
}

SysResult<void> PosixFileSystem::remove_file(const std::filesystem::path& path) {
  auto names = hold_names();
  if (!names) return sys_fail(names.error());
  if (::unlink(path.c_str()) != 0) return sys_fail(last_error(path));
  return {};
}

std::expected<void, SaveFailure> PosixFileSystem::save_file(const std::filesystem::path& path,
                                                            std::string_view bytes) {
  const auto failed = [](SaveFailure::Step step, WinError error, std::unique_ptr<FoundEntry> blocking = {}) {
    return std::unexpected(SaveFailure{step, error, std::move(blocking)});
  };
  const std::filesystem::path tmp = temporary_sibling(path);
  // Under the names lock no other copy saves this file, so a temporary file found here is
  // a stale one: removed (a link itself, never what it points to) before a new one is made.
  auto names = hold_names();
  if (!names) return failed(SaveFailure::Step::write, names.error());
  if (::unlink(tmp.c_str()) != 0 && errno != ENOENT) {
    const int e = errno;
    struct stat st {};
    if (::lstat(tmp.c_str(), &st) != 0) return failed(SaveFailure::Step::write, error_at(tmp, e));
    return failed(SaveFailure::Step::write, error_at(tmp, e), std::make_unique<PosixFound>(tmp, st));
  }
  // A new file of the program's own: nothing that appears at the name is opened or followed.
  Fd fd(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, kPrivateFileMode));
  if (fd.get() < 0) return failed(SaveFailure::Step::write, last_error(tmp));
  const auto written = [&]() -> SysResult<void> {
    if (auto all = write_all(fd, bytes); !all) return all;
    if (::fsync(fd.get()) != 0) return sys_fail(win_error_from_errno(errno));
    if (::close(fd.release()) != 0) return sys_fail(win_error_from_errno(errno));
    return {};
  }();
  if (!written) {
    (void)::unlink(tmp.c_str());
    return failed(SaveFailure::Step::write, written.error());
  }
  if (std::rename(tmp.c_str(), path.c_str()) != 0) {
    const WinError error = last_error(path);
    (void)::unlink(tmp.c_str());
    return failed(SaveFailure::Step::replace, error);
  }
  // The new content is in place once the move is done; flushing the folder only makes the
  // move survive a power cut. A failed flush is not a failed save: the caller must not
  // report "nothing was saved" for a file that holds the new content.
  (void)flush_folder(path.parent_path());
  return {};
}

SysResult<std::variant<std::string, NotOwn>> PosixFileSystem::read_own_file(const std::filesystem::path& path) {
  using Read = std::variant<std::string, NotOwn>;
  for (int attempt = 0; attempt < kOpenAgain; ++attempt) {
    auto opened = open_own_file(path, O_RDONLY);
    if (!opened) return sys_fail(opened.error());
    if (auto* found = std::get_if<NotOwn>(&*opened)) return Read(std::move(*found));
    const auto* own = std::get_if<OpenFile>(&*opened);
    if (own == nullptr) continue;  // a save put a new file at the name: read that one
    // The program's own file once opened: read whole, even if a save replaces it now.
    auto bytes = read_to_end(own->fd);
    if (!bytes) return sys_fail(bytes.error());
    return Read(std::move(*bytes));
  }
  return sys_fail(err::sharing_violation);
}

SysResult<std::variant<std::unique_ptr<FileLock>, NotOwn>> PosixFileSystem::lock_own_file(
    const std::filesystem::path& path) {
  using Locked = std::variant<std::unique_ptr<FileLock>, NotOwn>;
  for (int attempt = 0; attempt < kOpenAgain; ++attempt) {
    auto opened = open_own_file(path, O_RDWR | O_CREAT);
    if (!opened) return sys_fail(opened.error());
    if (auto* found = std::get_if<NotOwn>(&*opened)) return Locked(std::move(*found));
    auto* own = std::get_if<OpenFile>(&*opened);
    if (own == nullptr) continue;
    if (auto locked = flock_exclusive(own->fd); !locked) return sys_fail(locked.error());
    // Another copy may have set aside the file while this one waited: the lock counts only
    // on the file at the name, which every copy locks.
    if (!still_named(path, own->st)) continue;
    return Locked(std::make_unique<FlockedFile>(std::move(own->fd)));
  }
  return sys_fail(err::sharing_violation);
}

SysResult<void> PosixFileSystem::set_aside(const FoundEntry& found, const std::filesystem::path& to) {
  const auto* entry = dynamic_cast<const PosixFound*>(&found);
  if (entry == nullptr) return sys_fail(err::invalid_parameter);
  auto names = hold_names();
  if (!names) return sys_fail(names.error());
  struct stat now {};
  if (::lstat(entry->path.c_str(), &now) != 0) return sys_fail(last_error(entry->path));
  if (!entry->is(now)) return sys_fail(err::file_not_found);  // moved already; what is there now was not judged
  return rename_no_replace(entry->path, to);
}

SysResult<void> PosixFileSystem::rename_new(const std::filesystem::path& from, const std::filesystem::path& to) {
  auto names = hold_names();
  if (!names) return sys_fail(names.error());
  return rename_no_replace(from, to);
}

}  // namespace tt::platform::linux_backend
