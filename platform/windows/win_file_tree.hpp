#pragma once
#include "tt/platform/file_tree.hpp"

namespace tt::platform::windows {

// Folders listed with FindFirstFileExW (basic information, large fetch), which gives
// every entry's attributes, size, last-write time and reparse tag in one call. Folders
// held for actions are opened without following reparse points and without letting
// anyone delete or rename them while held; files are deleted through their own handle.
class Win32FileTree final : public FileTree {
 public:
  SysResult<FileFacts> facts(const std::filesystem::path& path) override;
  bool is_folder(const std::filesystem::path& path) override;
  SysResult<std::filesystem::path> resolve(const std::filesystem::path& path) override;
  SysResult<void> list_folder(const std::filesystem::path& path, bool follow_link,
                              const std::function<void(FolderEntry&&)>& each) override;
  SysResult<std::unique_ptr<OpenFolder>> open_folder(const std::filesystem::path& path, bool follow_link) override;
  SysResult<std::unique_ptr<ReadableFile>> open_for_reading(const std::filesystem::path& path) override;
};

}  // namespace tt::platform::windows
