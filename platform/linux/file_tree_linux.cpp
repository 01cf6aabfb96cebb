#include "file_tree_linux.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <utility>

#include "files_linux.hpp"

#include "fd.hpp"

// Older C library headers lack these; the kernel has had them since 5.8.
#ifndef STATX_MNT_ID
#define STATX_MNT_ID 0x00001000U
#endif
#ifndef STATX_ATTR_MOUNT_ROOT
#define STATX_ATTR_MOUNT_ROOT 0x00002000
#endif

namespace tt::platform::linux_backend {
namespace {

std::unexpected<WinError> last_error() { return sys_fail(win_error_from_errno(errno)); }

std::uint64_t file_time(const struct statx_timestamp& t) {
  constexpr std::int64_t kEpochGap = 11'644'473'600LL * 10'000'000LL;
  const std::int64_t ft = static_cast<std::int64_t>(t.tv_sec) * 10'000'000LL + t.tv_nsec / 100 + kEpochGap;
  return ft > 0 ? static_cast<std::uint64_t>(ft) : 0;
}

FileIdentity identity_of(const struct statx& st) {
  return {(static_cast<std::uint64_t>(st.stx_dev_major) << 32) | st.stx_dev_minor, st.stx_ino};
}

constexpr unsigned kWanted = STATX_TYPE | STATX_SIZE | STATX_MTIME | STATX_INO | STATX_MNT_ID;

SysResult<struct statx> stat_at(int at, const char* name, int flags) {
  struct statx st {};
  if (::statx(at, name, flags | AT_NO_AUTOMOUNT | AT_STATX_SYNC_AS_STAT, kWanted, &st) != 0) return last_error();
  return st;
}

SysResult<struct statx> stat_fd(int fd) { return stat_at(fd, "", AT_EMPTY_PATH); }

// Where a held folder is: its own identity and the mount it lies on. A bind mount of a
// folder of the same file system has the same device number as its parent, so the
// mount is told by the kernel's own mark and mount id, not by the device.
struct Place {
  FileIdentity identity;
  std::uint64_t mount_id = 0;
  bool has_mount_id = false;
};

Place place_of(const struct statx& st) {
  return {identity_of(st), st.stx_mnt_id, (st.stx_mask & STATX_MNT_ID) != 0};
}

bool is_mount_root(const struct statx& st, const Place& parent) {
  if ((st.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) && (st.stx_attributes & STATX_ATTR_MOUNT_ROOT)) return true;
  if (parent.has_mount_id && (st.stx_mask & STATX_MNT_ID) && st.stx_mnt_id != parent.mount_id) return true;
  return identity_of(st).volume != parent.identity.volume;
}

// A symbolic link stands for a Windows symbolic link, and the root of another mount
// for a mount point: links are never followed and mounts never crossed.
FileFacts facts_of(const struct statx& st, const Place& parent) {
  FileFacts f;
  const bool folder = S_ISDIR(st.stx_mode);
  if (S_ISLNK(st.stx_mode)) {
    f.reparse_tag = kReparseTagSymlink;
  } else if (is_mount_root(st, parent)) {
    f.reparse_tag = kReparseTagMountPoint;
  }
  f.is_folder = folder;
  f.size = folder ? 0 : st.stx_size;
  f.last_write = file_time(st.stx_mtime);
  f.identity = identity_of(st);
  return f;
}

// O_NOFOLLOW meets a link with ELOOP (and O_DIRECTORY a link to a file with ENOTDIR,
// which a later look tells apart).
SysResult<Fd> open_directory(const char* path, bool follow_link) {
  const int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | (follow_link ? 0 : O_NOFOLLOW);
  Fd fd(::open(path, flags));
  if (!fd.valid()) {
    const int e = errno;
    // O_DIRECTORY answers a link with ENOTDIR before O_NOFOLLOW can say ELOOP.
    struct stat st {};
    if (!follow_link && (e == ENOTDIR || e == ELOOP) && ::lstat(path, &st) == 0 && S_ISLNK(st.st_mode)) {
      return sys_fail(err::reparse_point_encountered);
    }
    return sys_fail(e == ENOTDIR ? err::directory_expected : win_error_from_errno(e));
  }
  return fd;
}

// Opens the subfolder `name` of the folder held by `at` so that the open itself
// refuses a link and a mount: nothing swapped in since the folder was listed is
// entered. Kernels without openat2 get the same answer from a look at what was opened.
SysResult<Fd> open_beneath(int at, const char* name, const Place& parent) {
  open_how how{};
  how.flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_XDEV | RESOLVE_NO_MAGICLINKS;
  const long got = ::syscall(SYS_openat2, at, name, &how, sizeof how);
  if (got >= 0) return Fd(static_cast<int>(got));
  int e = errno;
  if (e == ENOSYS || e == EPERM) {
    // No openat2 here (or a sandbox refusing it): a plain open of one name, then the
    // opened folder itself is checked.
    Fd fd(::openat(at, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (fd.valid()) {
      auto st = stat_fd(fd.get());
      if (!st) return std::unexpected(st.error());
      if (is_mount_root(*st, parent)) return sys_fail(err::reparse_point_encountered);
      return fd;
    }
    e = errno;
  }
  if (e == ELOOP || e == EXDEV) return sys_fail(err::reparse_point_encountered);
  if (e == ENOTDIR) {
    struct stat st {};
    if (::fstatat(at, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) {
      return sys_fail(err::reparse_point_encountered);
    }
    return sys_fail(err::directory_expected);
  }
  return sys_fail(win_error_from_errno(e));
}

class PosixOpenFolder final : public OpenFolder {
 public:
  PosixOpenFolder(Fd fd, Place place) : fd_(std::move(fd)), place_(place) {}

  static SysResult<std::unique_ptr<OpenFolder>> hold(Fd fd) {
    auto st = stat_fd(fd.get());
    if (!st) return std::unexpected(st.error());
    return std::make_unique<PosixOpenFolder>(std::move(fd), place_of(*st));
  }

  FileIdentity identity() const override { return place_.identity; }

  SysResult<std::vector<FileIdentity>> lineage() override {
    std::vector<FileIdentity> line{place_.identity};
    Fd current;
    int at = fd_.get();
    // ".." of the top folder is the top folder itself.
    for (;;) {
      Fd up(::openat(at, "..", O_PATH | O_DIRECTORY | O_CLOEXEC));
      if (!up.valid()) return last_error();
      auto st = stat_fd(up.get());
      if (!st) return std::unexpected(st.error());
      const FileIdentity id = identity_of(*st);
      if (id == line.back()) return line;
      line.push_back(id);
      current = std::move(up);
      at = current.get();
    }
  }

  SysResult<void> list(const std::function<void(FolderEntry&&)>& each) override {
    // The listing reads a descriptor of its own that refers to the very folder held.
    const int dup = ::fcntl(fd_.get(), F_DUPFD_CLOEXEC, 0);
    if (dup < 0) return last_error();
    DIR* dir = ::fdopendir(dup);
    if (dir == nullptr) {
      const int e = errno;
      ::close(dup);
      return sys_fail(win_error_from_errno(e));
    }
    ::rewinddir(dir);
    for (;;) {
      const dirent* d = ::readdir(dir);
      if (d == nullptr) break;
      const std::string_view name(d->d_name);
      if (name == "." || name == "..") continue;
      auto st = stat_at(fd_.get(), d->d_name, AT_SYMLINK_NOFOLLOW);
      if (!st) continue;
      each(FolderEntry{std::string(name), facts_of(*st, place_)});
    }
    ::closedir(dir);
    return {};
  }

  SysResult<std::unique_ptr<OpenFolder>> open_subfolder(const std::filesystem::path& name) override {
    auto fd = open_beneath(fd_.get(), name.c_str(), place_);
    if (!fd) return std::unexpected(fd.error());
    return hold(std::move(*fd));
  }

  SysResult<void> delete_file(const std::filesystem::path& name, const FileIdentity& judged) override {
    auto st = stat_at(fd_.get(), name.c_str(), AT_SYMLINK_NOFOLLOW);
    if (!st) return std::unexpected(st.error());
    if (S_ISLNK(st->stx_mode)) return sys_fail(err::reparse_point_encountered);
    if (S_ISDIR(st->stx_mode)) return sys_fail(err::access_denied);
    if (is_mount_root(*st, place_)) return sys_fail(err::reparse_point_encountered);
    // Another file put under the name since it was judged is not the file to delete.
    if (identity_of(*st) != judged) return sys_fail(err::file_not_found);
    if (::unlinkat(fd_.get(), name.c_str(), 0) != 0) return last_error();
    return {};
  }

  SysResult<void> remove_empty_subfolder(const std::filesystem::path& name) override {
    auto st = stat_at(fd_.get(), name.c_str(), AT_SYMLINK_NOFOLLOW);
    if (!st) return std::unexpected(st.error());
    if (S_ISLNK(st->stx_mode) || is_mount_root(*st, place_)) return sys_fail(err::reparse_point_encountered);
    if (!S_ISDIR(st->stx_mode)) return sys_fail(err::directory_expected);
    if (::unlinkat(fd_.get(), name.c_str(), AT_REMOVEDIR) != 0) {
      return sys_fail(errno == ENOTDIR ? err::directory_expected : win_error_from_errno(errno));
    }
    return {};
  }

 private:
  Fd fd_;
  Place place_;
};

class PosixReadableFile final : public ReadableFile {
 public:
  PosixReadableFile(Fd fd, FileIdentity id) : fd_(std::move(fd)), id_(id) {}
  FileIdentity identity() const override { return id_; }
  SysResult<std::size_t> read_at(std::uint64_t offset, std::span<std::byte> buffer) override {
    std::size_t got = 0;
    while (got < buffer.size()) {
      const ssize_t n =
          ::pread(fd_.get(), buffer.data() + got, buffer.size() - got, static_cast<off_t>(offset + got));
      if (n < 0) {
        if (errno == EINTR) continue;
        return last_error();
      }
      if (n == 0) break;
      got += static_cast<std::size_t>(n);
    }
    return got;
  }

 private:
  Fd fd_;
  FileIdentity id_;
};

}  // namespace

bool PosixFileTree::is_folder(const std::filesystem::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

SysResult<std::filesystem::path> PosixFileTree::resolve(const std::filesystem::path& path) {
  char buf[PATH_MAX];
  if (::realpath(path.c_str(), buf) == nullptr) return last_error();
  return std::filesystem::path(buf);
}

SysResult<std::unique_ptr<OpenFolder>> PosixFileTree::open_folder(const std::filesystem::path& path,
                                                                  bool follow_link) {
  auto fd = open_directory(path.c_str(), follow_link);
  if (!fd) return std::unexpected(fd.error());
  return PosixOpenFolder::hold(std::move(*fd));
}

SysResult<std::unique_ptr<ReadableFile>> PosixFileTree::open_for_reading(const std::filesystem::path& path) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return last_error();
  auto st = stat_fd(fd.get());
  if (!st) return std::unexpected(st.error());
  if (S_ISDIR(st->stx_mode)) return sys_fail(err::access_denied);
  ::posix_fadvise(fd.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
  return std::make_unique<PosixReadableFile>(std::move(fd), identity_of(*st));
}

}  // namespace tt::platform::linux_backend
