#pragma once
#include <sys/types.h>

#include "tt/platform/files.hpp"

namespace tt::platform::linux_backend {

// The Windows error code that stands for an errno value.
WinError win_error_from_errno(int e);

class PosixFileSystem final : public FileSystem {
 public:
  // Linux renames only by name, so every change of a name in the program's folders (a
  // save's move into place, a set-aside, a removal) is made under `names_lock`, a file
  // that every copy of the program running as this user locks for it, after checking
  // that the name still leads to what was judged. It lives in a folder of this user's
  // alone: the data folder's parent may be one that every user can write, as
  // C:\ProgramData is. Without it, the changes are serialised within this process only.
  explicit PosixFileSystem(std::filesystem::path names_lock = {}) : names_lock_(std::move(names_lock)) {}

  SysResult<std::string> read_file(const std::filesystem::path& path) override;
  SysResult<void> create_directories(const std::filesystem::path& path) override;
  // The folder is owned by the user the program runs as, with mode 0700: only that user
  // may open it or change what is in it. An existing folder is taken back to that (one
  // another user owns only by a privileged program; otherwise it is not the program's
  // own). A link where the folder should be is not (267). On a read-only drive a folder
  // of this user's that no one else may write is believed as it is.
  SysResult<std::optional<NotOwn>> own_folder(const std::filesystem::path& path, FolderUse use,
                                              bool create) override;
  bool file_exists(const std::filesystem::path& path) override;
  // A file it creates has mode 0600: only its owner may read it.
  SysResult<void> write_file(const std::filesystem::path& path, std::string_view bytes) override;
  SysResult<void> remove_file(const std::filesystem::path& path) override;
  std::expected<void, SaveFailure> save_file(const std::filesystem::path& path, std::string_view bytes) override;
  SysResult<std::variant<std::string, NotOwn>> read_own_file(const std::filesystem::path& path) override;
  // The lock is flock's, taken on a descriptor of the file: other descriptors of it wait.
  SysResult<std::variant<std::unique_ptr<FileLock>, NotOwn>> lock_own_file(const std::filesystem::path& path) override;
  SysResult<void> set_aside(const FoundEntry& found, const std::filesystem::path& to) override;
  SysResult<void> rename_new(const std::filesystem::path& from, const std::filesystem::path& to) override;

 private:
  class NamesHeld;
  SysResult<NamesHeld> hold_names() const;

  std::filesystem::path names_lock_;
};

// What a file's status, read on a descriptor opened without following a link, says of
// it: the program's own, not, or replaced since it was opened (it has no name any more),
// so that it is to be opened again by its name.
enum class FileVerdict { own, not_own, replaced };
FileVerdict judge_file(mode_t mode, nlink_t links, uid_t owner, uid_t euid);

}  // namespace tt::platform::linux_backend
