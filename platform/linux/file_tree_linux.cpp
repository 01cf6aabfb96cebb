#include "file_tree_linux.hpp"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <utility>

#include "files_linux.hpp"
#include "mount_table.hpp"
#include "proc_files.hpp"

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

// Where a record of getdents64 keeps its length and its name (a 64-bit inode number and
// offset, a 16-bit length and a type byte, then the name and its NUL).
constexpr std::size_t kDirentLengthAt = 16;
constexpr std::size_t kDirentNameAt = 19;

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
// which a later look tells apart). Unless links are followed, the path is read as
// written down to its last name: the kernel would follow a link written "link/" or
// "link/.", so the folder is named without trailing separators and dot names.
SysResult<Fd> open_directory(const std::filesystem::path& written, bool follow_link) {
  std::string path = follow_link ? written.native() : written.lexically_normal().native();
  if (!follow_link) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
  }
  const int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | (follow_link ? 0 : O_NOFOLLOW);
  Fd fd(::open(path.c_str(), flags));
  if (!fd.valid()) {
    const int e = errno;
    // O_DIRECTORY answers a link with ENOTDIR before O_NOFOLLOW can say ELOOP.
    struct stat st {};
    if (!follow_link && (e == ENOTDIR || e == ELOOP) && ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
      return sys_fail(err::reparse_point_encountered);
    }
    return sys_fail(e == ENOTDIR ? err::directory_expected : win_error_from_errno(e));
  }
  return fd;
}

// Opens the entry `name` of the folder held by `at` so that the open itself refuses a
// link and a mount: nothing swapped in since the folder was listed is entered or read.
// Kernels without openat2 get the same answer from a look at what was opened. `flags`
// say what is opened: with O_DIRECTORY a folder (with O_PATH only found, which needs
// no right to list it), else a file.
SysResult<Fd> open_beneath(int at, const char* name, const Place& parent, int flags) {
  open_how how{};
  how.flags = static_cast<std::uint64_t>(flags | O_NOFOLLOW | O_CLOEXEC);
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_XDEV | RESOLVE_NO_MAGICLINKS;
  const long got = ::syscall(SYS_openat2, at, name, &how, sizeof how);
  if (got >= 0) return Fd(static_cast<int>(got));
  int e = errno;
  if (e == ENOSYS || e == EPERM) {
    // No openat2 here (or a sandbox refusing it): a plain open of one name, then what
    // was opened is checked.
    Fd fd(::openat(at, name, flags | O_NOFOLLOW | O_CLOEXEC));
    if (fd.valid()) {
      auto st = stat_fd(fd.get());
      if (!st) return std::unexpected(st.error());
      if (is_mount_root(*st, parent)) return sys_fail(err::reparse_point_encountered);
      return fd;
    }
    e = errno;
  }
  if (e == ELOOP || e == EXDEV) return sys_fail(err::reparse_point_encountered);
  if (e == ENOTDIR && (flags & O_DIRECTORY)) {
    struct stat st {};
    if (::fstatat(at, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) {
      return sys_fail(err::reparse_point_encountered);
    }
    return sys_fail(err::directory_expected);
  }
  return sys_fail(win_error_from_errno(e));
}

// An open file to read: a folder is refused as Windows refuses it, and so is anything
// else that is no plain file (a pipe, a device), which has no content to compare.
SysResult<std::unique_ptr<ReadableFile>> readable(Fd fd);

// Where a folder lies: the mount it is reached through and its path inside the file
// system that mount shows.
struct InFileSystem {
  const Mount* mount = nullptr;
  std::filesystem::path path;
};

std::filesystem::path joined(std::filesystem::path top, const std::filesystem::path& names) {
  for (const auto& name : names) top /= name;
  return top;
}

// The mount point of `mounts[i]` held open, or nothing when another mount is found
// there (one on top of it, or over a folder on its way).
std::optional<Fd> open_mount(std::span<const Mount> mounts, std::size_t i) {
  const Mount& m = mounts[i];
  Fd fd(::open(m.mount_point.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!fd.valid()) return std::nullopt;
  const auto st = stat_fd(fd.get());
  if (!st) return std::nullopt;
  if (st->stx_mask & STATX_MNT_ID) {
    if (st->stx_mnt_id != m.id) return std::nullopt;
  } else {
    // Without mount ids, the last mount listed on a mount point of this file system.
    const auto later = mounts.subspan(i + 1);
    const bool covered = std::any_of(later.begin(), later.end(), [&](const Mount& l) {
      return l.mount_point == m.mount_point;
    });
    if (covered || identity_of(*st).volume != m.device) return std::nullopt;
  }
  return fd;
}

// The folder `names` below the root of `mounts[i]`, each step refusing a link and a
// mount; nothing when it cannot be reached that way.
std::optional<FileIdentity> identity_through(std::span<const Mount> mounts, std::size_t i,
                                             const std::filesystem::path& names) {
  auto folder = open_mount(mounts, i);
  for (const auto& name : names) {
    if (!folder) return std::nullopt;
    const auto st = stat_fd(folder->get());
    if (!st) return std::nullopt;
    auto next = open_beneath(folder->get(), name.c_str(), place_of(*st), O_PATH | O_DIRECTORY);
    if (!next) return std::nullopt;
    folder = std::move(*next);
  }
  if (!folder) return std::nullopt;
  const auto st = stat_fd(folder->get());
  if (!st) return std::nullopt;
  return identity_of(*st);
}

// The folder at `path` inside the file system `device`, through the first mount that
// shows it; nothing when none does (the host's folders above a container's mount, say).
std::optional<FileIdentity> shown_identity(std::span<const Mount> mounts, std::uint64_t device,
                                           const std::filesystem::path& path) {
  for (std::size_t i = 0; i < mounts.size(); ++i) {
    if (mounts[i].device != device) continue;
    const auto names = path_below(path, mounts[i].root);
    if (!names) continue;
    if (auto id = identity_through(mounts, i, *names)) return id;
  }
  return std::nullopt;
}

// Where the folder held by `fd` lies: its path as the kernel names it now, below the
// mount point of the mount it was reached through. Without mount ids, that mount is
// the one of its file system with the deepest mount point on the path, the last listed
// of those on top. The place is taken only when that mount reaches the very folder
// held there, so a folder renamed, deleted or hidden meanwhile is not told.
std::optional<InFileSystem> locate(std::span<const Mount> mounts, int fd, const Place& place) {
  char buf[PATH_MAX];
  const std::string link = "/proc/thread-self/fd/" + std::to_string(fd);
  const ssize_t n = ::readlink(link.c_str(), buf, sizeof buf);
  if (n <= 0 || static_cast<std::size_t>(n) == sizeof buf) return std::nullopt;
  const std::filesystem::path named(std::string(buf, static_cast<std::size_t>(n)));
  std::optional<std::size_t> found;
  std::filesystem::path below;
  for (std::size_t i = 0; i < mounts.size(); ++i) {
    const Mount& m = mounts[i];
    if (place.has_mount_id ? m.id != place.mount_id : m.device != place.identity.volume) continue;
    auto names = path_below(named, m.mount_point);
    if (!names || (found && m.mount_point.native().size() < mounts[*found].mount_point.native().size())) continue;
    found = i;
    below = std::move(*names);
  }
  if (!found || identity_through(mounts, *found, below) != place.identity) return std::nullopt;
  return InFileSystem{&mounts[*found], joined(mounts[*found].root, below)};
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

  // Climbing ".." from the root of a bind mount would reach the folder above its mount
  // point, not the folder above the one it shows: the folders above are found by the
  // held folder's path inside its file system instead, each through a mount that shows
  // it, and then above the mount point, in the file system mounted there, and so on.
  SysResult<std::vector<FileIdentity>> lineage() override {
    // The calling thread's own mounts: a thread may have a mount namespace of its own.
    const auto text = read_small_file("/proc/thread-self/mountinfo");
    const auto mounts = text ? parse_mount_table(*text) : std::nullopt;
    if (!mounts) return sys_fail(err::path_not_found);
    const auto at = locate(*mounts, fd_.get(), place_);
    if (!at) return sys_fail(err::path_not_found);
    std::vector<FileIdentity> line{place_.identity};
    const auto add_above = [&](const InFileSystem& where) {
      for (std::filesystem::path up = where.path; up.has_relative_path();) {
        up = up.parent_path();
        const auto id = shown_identity(*mounts, where.mount->device, up);
        if (id && std::find(line.begin(), line.end(), *id) == line.end()) line.push_back(*id);
      }
    };
    add_above(*at);
    const Mount* mount = at->mount;
    for (std::size_t level = 0; level < mounts->size(); ++level) {
      const auto parent = std::ranges::find(*mounts, mount->parent, &Mount::id);
      if (parent == mounts->end() || &*parent == mount) break;
      const auto names = path_below(mount->mount_point, parent->mount_point);
      if (!names) break;
      // A mount stacked on another's mount point hides the other's root: what lies above
      // is above the other's mount point.
      if (!names->empty()) add_above({&*parent, joined(parent->root, *names)});
      mount = &*parent;
    }
    return line;
  }

  SysResult<void> list(const std::function<void(FolderEntry&&)>& each) override {
    // The entries are read straight from the held descriptor, from its first entry on:
    // the directory stream of the C library would cost a descriptor of its own and four
    // more calls into the system per folder, in walks over thousands of folders.
    if (::lseek(fd_.get(), 0, SEEK_SET) < 0) return last_error();
    alignas(8) char buffer[32 * 1024];
    for (;;) {
      const long got = ::syscall(SYS_getdents64, fd_.get(), buffer, sizeof buffer);
      if (got < 0) return last_error();
      if (got == 0) return {};
      for (long at = 0; at < got;) {
        const char* record = buffer + at;
        std::uint16_t length = 0;
        std::memcpy(&length, record + kDirentLengthAt, sizeof length);
        at += length;
        const char* const raw_name = record + kDirentNameAt;
        const std::string_view name(raw_name);
        if (name == "." || name == "..") continue;
        auto st = stat_at(fd_.get(), raw_name, AT_SYMLINK_NOFOLLOW);
        if (!st) continue;
        each(FolderEntry{std::string(name), facts_of(*st, place_)});
      }
    }
  }

  SysResult<std::unique_ptr<OpenFolder>> open_subfolder(const std::filesystem::path& name) override {
    auto fd = open_beneath(fd_.get(), name.c_str(), place_, O_RDONLY | O_DIRECTORY);
    if (!fd) return std::unexpected(fd.error());
    return hold(std::move(*fd));
  }

  SysResult<std::unique_ptr<ReadableFile>> open_file(const std::filesystem::path& name) override {
    // Not blocking: a pipe put under the name is refused, never waited on.
    auto fd = open_beneath(fd_.get(), name.c_str(), place_, O_RDONLY | O_NONBLOCK | O_NOCTTY);
    if (!fd) return std::unexpected(fd.error());
    return readable(std::move(*fd));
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

SysResult<std::unique_ptr<ReadableFile>> readable(Fd fd) {
  auto st = stat_fd(fd.get());
  if (!st) return std::unexpected(st.error());
  if (!S_ISREG(st->stx_mode)) return sys_fail(err::access_denied);
  ::posix_fadvise(fd.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
  return std::make_unique<PosixReadableFile>(std::move(fd), identity_of(*st));
}

}  // namespace

SysResult<std::filesystem::path> PosixFileTree::resolve(const std::filesystem::path& path) {
  char buf[PATH_MAX];
  if (::realpath(path.c_str(), buf) == nullptr) return last_error();
  return std::filesystem::path(buf);
}

SysResult<std::unique_ptr<OpenFolder>> PosixFileTree::open_folder(const std::filesystem::path& path,
                                                                  bool follow_link) {
  auto fd = open_directory(path, follow_link);
  if (!fd) return std::unexpected(fd.error());
  return PosixOpenFolder::hold(std::move(*fd));
}

}  // namespace tt::platform::linux_backend
