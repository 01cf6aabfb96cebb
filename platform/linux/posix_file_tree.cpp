#include "posix_file_tree.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <utility>

#include "posix_files.hpp"

#include "fd.hpp"

namespace tt::platform::linux_backend {
namespace {


std::unexpected<WinError> last_error() { return sys_fail(win_error_from_errno(errno)); }

// O_NOFOLLOW meets a link with ELOOP (and O_DIRECTORY a link to a file with ENOTDIR,
// which a later look tells apart).
WinError open_error(int e) {
  if (e == ELOOP) return err::reparse_point_encountered;
  if (e == ENOTDIR) return err::directory_expected;
  return win_error_from_errno(e);
}

std::uint64_t file_time(const struct timespec& t) {
  constexpr std::int64_t kEpochGap = 11'644'473'600LL * 10'000'000LL;
  const std::int64_t ft = static_cast<std::int64_t>(t.tv_sec) * 10'000'000LL + t.tv_nsec / 100 + kEpochGap;
  return ft > 0 ? static_cast<std::uint64_t>(ft) : 0;
}

FileFacts facts_of(const struct stat& st, dev_t parent_device) {
  FileFacts f;
  if (S_ISLNK(st.st_mode)) {
    f.reparse_tag = kReparseTagSymlink;
  } else if (S_ISDIR(st.st_mode)) {
    f.is_folder = true;
    if (st.st_dev != parent_device) f.reparse_tag = kReparseTagMountPoint;
  }
  f.size = S_ISDIR(st.st_mode) ? 0 : static_cast<std::uint64_t>(st.st_size);
  f.last_write = file_time(st.st_mtim);
  return f;
}

SysResult<Fd> open_directory(int at, const char* name, bool follow_link) {
  const int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | (follow_link ? 0 : O_NOFOLLOW);
  Fd fd(::openat(at, name, flags));
  if (!fd.valid()) {
    const int e = errno;
    // O_DIRECTORY answers a link with ENOTDIR before O_NOFOLLOW can say ELOOP.
    struct stat st {};
    if (!follow_link && e == ENOTDIR && ::fstatat(at, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) {
      return sys_fail(err::reparse_point_encountered);
    }
    return sys_fail(open_error(e));
  }
  return fd;
}

class PosixOpenFolder final : public OpenFolder {
 public:
  PosixOpenFolder(Fd fd, dev_t device) : fd_(std::move(fd)), device_(device) {}

  SysResult<std::unique_ptr<OpenFolder>> open_subfolder(const std::filesystem::path& name) override {
    auto fd = open_directory(fd_.get(), name.c_str(), false);
    if (!fd) return std::unexpected(fd.error());
    struct stat st {};
    if (::fstat(fd->get(), &st) != 0) return last_error();
    if (st.st_dev != device_) return sys_fail(err::reparse_point_encountered);
    return std::make_unique<PosixOpenFolder>(std::move(*fd), device_);
  }

  SysResult<void> delete_file(const std::filesystem::path& name) override {
    struct stat st {};
    if (::fstatat(fd_.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return last_error();
    if (S_ISLNK(st.st_mode)) return sys_fail(err::reparse_point_encountered);
    if (S_ISDIR(st.st_mode)) return sys_fail(err::access_denied);
    // The entry is removed from this very folder: even if it was swapped since the look
    // above, only a name inside the held folder goes, never what a link points at.
    if (::unlinkat(fd_.get(), name.c_str(), 0) != 0) return last_error();
    return {};
  }

  SysResult<void> remove_empty_subfolder(const std::filesystem::path& name) override {
    struct stat st {};
    if (::fstatat(fd_.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return last_error();
    if (S_ISLNK(st.st_mode)) return sys_fail(err::reparse_point_encountered);
    if (!S_ISDIR(st.st_mode)) return sys_fail(err::directory_expected);
    if (::unlinkat(fd_.get(), name.c_str(), AT_REMOVEDIR) != 0) {
      return sys_fail(errno == ENOTDIR ? err::directory_expected : win_error_from_errno(errno));
    }
    return {};
  }

 private:
  Fd fd_;
  dev_t device_;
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

SysResult<FileFacts> PosixFileTree::facts(const std::filesystem::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return last_error();
  // A path's own folder is never called a mount point: a drive root or a temporary
  // folder on its own file system is an ordinary folder on Windows too.
  return facts_of(st, st.st_dev);
}

bool PosixFileTree::is_folder(const std::filesystem::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

SysResult<std::filesystem::path> PosixFileTree::resolve(const std::filesystem::path& path) {
  char buf[PATH_MAX];
  if (::realpath(path.c_str(), buf) == nullptr) return last_error();
  return std::filesystem::path(buf);
}

SysResult<void> PosixFileTree::list_folder(const std::filesystem::path& path, bool follow_link,
                                           const std::function<void(FolderEntry&&)>& each) {
  auto fd = open_directory(AT_FDCWD, path.c_str(), follow_link);
  if (!fd) return std::unexpected(fd.error());
  struct stat self {};
  if (::fstat(fd->get(), &self) != 0) return last_error();
  const int dup = ::fcntl(fd->get(), F_DUPFD_CLOEXEC, 0);
  if (dup < 0) return last_error();
  DIR* dir = ::fdopendir(dup);
  if (dir == nullptr) {
    const int e = errno;
    ::close(dup);
    return sys_fail(win_error_from_errno(e));
  }
  for (;;) {
    errno = 0;
    const dirent* d = ::readdir(dir);
    if (d == nullptr) break;
    const std::string_view name(d->d_name);
    if (name == "." || name == "..") continue;
    struct stat st {};
    if (::fstatat(fd->get(), d->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    each(FolderEntry{std::string(name), facts_of(st, self.st_dev)});
  }
  ::closedir(dir);
  return {};
}

SysResult<std::unique_ptr<OpenFolder>> PosixFileTree::open_folder(const std::filesystem::path& path,
                                                                  bool follow_link) {
  auto fd = open_directory(AT_FDCWD, path.c_str(), follow_link);
  if (!fd) return std::unexpected(fd.error());
  struct stat st {};
  if (::fstat(fd->get(), &st) != 0) return last_error();
  return std::make_unique<PosixOpenFolder>(std::move(*fd), st.st_dev);
}

SysResult<std::unique_ptr<ReadableFile>> PosixFileTree::open_for_reading(const std::filesystem::path& path) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return last_error();
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return last_error();
  if (S_ISDIR(st.st_mode)) return sys_fail(err::access_denied);
  ::posix_fadvise(fd.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
  const FileIdentity id{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
  return std::make_unique<PosixReadableFile>(std::move(fd), id);
}

}  // namespace tt::platform::linux_backend
