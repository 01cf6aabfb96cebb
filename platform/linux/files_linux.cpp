#include "files_linux.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <system_error>
#include <utility>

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

WinError last_error(const std::filesystem::path& path) {
  const int e = errno;
  if (e == ENOENT) return missing_code(path);
  return win_error_from_errno(e);
}

// Root stands for the administrators and the system. A file with a second name is not
// the program's own, whoever owns it: where the system lets users link files they do not
// own, a name in the data folder may stand for a file of root's anywhere else.
bool is_own(const struct stat& st) {
  const bool trusted_owner = st.st_uid == ::geteuid() || st.st_uid == 0;
  return S_ISREG(st.st_mode) && st.st_nlink == 1 && trusted_owner && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// Opened without following a link (a link at the path is refused with ELOOP) and without
// waiting for a writer of a named pipe, which is then found not to be a plain file.
constexpr int kOwnFileFlags = O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;

// What is at the path is not the program's own file when it is a link, a folder, or a
// file the program's user may not open.
bool names_no_own_file(int e) { return e == ELOOP || e == EISDIR || e == EACCES || e == EPERM; }

// After an open of the path failed with `e`: whether what is there is not the program's
// own file, judged without opening it. A socket cannot be opened (ENXIO), nor may a
// device be; anything that is no plain file of the program's is no reason to fail, only
// to set it aside. A plain file of its own that failed to open is a real failure.
bool failure_means_not_own(const std::filesystem::path& path, int e) {
  if (names_no_own_file(e)) return true;
  struct stat st {};
  return ::fstatat(AT_FDCWD, path.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && !is_own(st);
}

// Takes an existing folder back for the program's user with `mode`, through a descriptor
// opened without following a link, so what is checked and changed is this very folder.
SysResult<void> take_back(const std::filesystem::path& path, mode_t mode) {
  Fd dir(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (dir.get() < 0) {
    if (errno == ENOENT) return sys_fail(last_error(path));
    return sys_fail(errno == ELOOP || errno == ENOTDIR ? err::directory_expected : win_error_from_errno(errno));
  }
  struct stat st {};
  if (::fstat(dir.get(), &st) != 0) return sys_fail(win_error_from_errno(errno));
  // A folder someone else made is taken back, which only a privileged program may do;
  // any other gets "access denied" here rather than trusting that user's folder.
  const bool taken = st.st_uid != ::geteuid();
  if (taken && ::fchown(dir.get(), ::geteuid(), ::getegid()) != 0) return sys_fail(win_error_from_errno(errno));
  // A folder of the user's own that lets no one else in is left as it is: one made
  // read-only is then only read.
  const bool others_may_enter = (st.st_mode & 077) != 0;
  if ((taken || others_may_enter) && ::fchmod(dir.get(), mode) != 0) return sys_fail(win_error_from_errno(errno));
  return {};
}

class FlockedFile final : public FileLock {
 public:
  explicit FlockedFile(Fd fd) : fd_(std::move(fd)) {}  // closing the descriptor lets go of the lock

 private:
  Fd fd_;
};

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

}  // namespace

WinError win_error_from_errno(int e) {
  switch (e) {
    case 0: return err::success;
    case ENOENT: return err::file_not_found;
    case ENOTDIR: return err::path_not_found;
    case EACCES: case EPERM: case EISDIR: case EROFS: return err::access_denied;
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

SysResult<void> PosixFileSystem::create_protected_directories(const std::filesystem::path& path) {
  if (path.has_parent_path() && path.parent_path() != path) {
    if (auto parents = create_directories(path.parent_path()); !parents) return parents;
  }
  if (::mkdir(path.c_str(), kPrivateFolderMode) == 0) return {};
  if (errno != EEXIST) return sys_fail(last_error(path));
  // A folder, a link or a file: only a folder of this user's passes.
  return protect_existing_directory(path);
}

SysResult<void> PosixFileSystem::protect_existing_directory(const std::filesystem::path& path) {
  auto taken = take_back(path, kPrivateFolderMode);
  if (!taken && is_missing(taken.error())) return {};  // nothing there to trust yet
  return taken;
}

SysResult<void> PosixFileSystem::create_private_directory(const std::filesystem::path& path) {
  if (::mkdir(path.c_str(), kPrivateFolderMode) == 0) return {};
  if (errno != EEXIST) return sys_fail(last_error(path));
  // Whoever made it, it is the program's user's alone now, as on Windows it is given the
  // private access list and the administrators as its owner.
  return take_back(path, kPrivateFolderMode);
}

bool PosixFileSystem::file_exists(const std::filesystem::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

SysResult<void> PosixFileSystem::write_file(const std::filesystem::path& path, std::string_view bytes) {
  Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, kPrivateFileMode));
  if (fd.get() < 0) return sys_fail(last_error(path));
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd.get(), bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return sys_fail(win_error_from_errno(errno));
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  if (::fsync(fd.get()) != 0) return sys_fail(win_error_from_errno(errno));
  if (::close(fd.release()) != 0) return sys_fail(win_error_from_errno(errno));
  return {};
}

SysResult<void> PosixFileSystem::replace_file(const std::filesystem::path& from,
                                              const std::filesystem::path& to) {
  if (std::rename(from.c_str(), to.c_str()) != 0) return sys_fail(last_error(from));
  return {};
}

SysResult<void> PosixFileSystem::flush_directory(const std::filesystem::path& path) {
  const auto dir_path = path.empty() ? std::filesystem::path(".") : path;
  Fd dir(::open(dir_path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() < 0) return sys_fail(last_error(dir_path));
  if (::fsync(dir.get()) != 0) return sys_fail(win_error_from_errno(errno));
  return {};
}

SysResult<void> PosixFileSystem::remove_file(const std::filesystem::path& path) {
  if (::unlink(path.c_str()) != 0) return sys_fail(last_error(path));
  return {};
}

SysResult<std::optional<std::string>> PosixFileSystem::read_own_file(const std::filesystem::path& path) {
  Fd fd(::open(path.c_str(), O_RDONLY | kOwnFileFlags));
  if (fd.get() < 0) {
    const int e = errno;
    if (e != ENOENT && failure_means_not_own(path, e)) return std::optional<std::string>();
    errno = e;
    return sys_fail(last_error(path));
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return sys_fail(win_error_from_errno(errno));
  if (!is_own(st)) return std::optional<std::string>();
  return read_to_end(fd);
}

SysResult<std::unique_ptr<FileLock>> PosixFileSystem::lock_own_file(const std::filesystem::path& path) {
  Fd fd(::open(path.c_str(), O_RDWR | O_CREAT | kOwnFileFlags, kPrivateFileMode));
  if (fd.get() < 0) {
    const int e = errno;
    if (e != ENOENT && failure_means_not_own(path, e)) return std::unique_ptr<FileLock>();
    errno = e;
    return sys_fail(last_error(path));
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return sys_fail(win_error_from_errno(errno));
  if (!is_own(st)) return std::unique_ptr<FileLock>();
  while (::flock(fd.get(), LOCK_EX) != 0) {
    if (errno != EINTR) return sys_fail(win_error_from_errno(errno));
  }
  return std::make_unique<FlockedFile>(std::move(fd));
}

SysResult<void> PosixFileSystem::rename_new(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return {};
  if (errno == EEXIST) return sys_fail(err::already_exists);
  if (errno != EINVAL && errno != ENOSYS) return sys_fail(last_error(from));
  // A file system that cannot refuse to replace: only a name that is free is used. The
  // folder is the program's own, so no one else takes the name in between.
  struct stat st {};
  if (::lstat(to.c_str(), &st) == 0) return sys_fail(err::already_exists);
  if (std::rename(from.c_str(), to.c_str()) != 0) return sys_fail(last_error(from));
  return {};
}

}  // namespace tt::platform::linux_backend
