#pragma once
#include "tt/platform/file_tree.hpp"

namespace tt::platform::linux_backend {

// The real file system, read and changed relative to held folder descriptors. A
// symbolic link stands for a Windows symbolic link (tag 0xA000000C) and the root of
// another mount, a bind mount of a folder of the same file system included, for a mount
// point (0xA0000003), so walks never cross into another mount, as they never cross a
// mounted volume on Windows.
class PosixFileTree final : public FileTree {
 public:
  SysResult<std::filesystem::path> resolve(const std::filesystem::path& path) override;
  SysResult<std::unique_ptr<OpenFolder>> open_folder(const std::filesystem::path& path, bool follow_link) override;
};

}  // namespace tt::platform::linux_backend
