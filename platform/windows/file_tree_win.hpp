#pragma once
#include "tt/platform/file_tree.hpp"

namespace tt::platform::windows {

// Folders are held open without letting anyone delete or rename them while held, and
// listed through the held handle (the directory information by handle gives every
// entry's attributes, size, last-write time, reparse tag and file id in one call).
// Entries are opened without following reparse points; files are deleted through their
// own handle once it shows the very file that was listed.
class Win32FileTree final : public FileTree {
 public:
  SysResult<std::filesystem::path> resolve(const std::filesystem::path& path) override;
  SysResult<std::unique_ptr<OpenFolder>> open_folder(const std::filesystem::path& path, bool follow_link) override;
};

}  // namespace tt::platform::windows
