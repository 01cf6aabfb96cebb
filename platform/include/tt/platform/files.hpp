#pragma once
#include <filesystem>
#include <string>
#include <string_view>

#include "tt/platform/win_error.hpp"

namespace tt::platform {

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
};

}  // namespace tt::platform
