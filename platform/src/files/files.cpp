#include "tt/platform/files.hpp"

namespace tt::platform {
namespace {

SysResult<void> made_own(const SysResult<std::optional<NotOwn>>& owned) {
  if (!owned) return sys_fail(owned.error());
  if (*owned) return sys_fail((*owned)->why);
  return {};
}

}  // namespace

SysResult<void> FileSystem::create_protected_directories(const std::filesystem::path& path) {
  return made_own(own_folder(path, FolderUse::data, true));
}

SysResult<void> FileSystem::protect_existing_directory(const std::filesystem::path& path) {
  return made_own(own_folder(path, FolderUse::data, false));
}

SysResult<void> FileSystem::create_private_directory(const std::filesystem::path& path) {
  return made_own(own_folder(path, FolderUse::secrets, true));
}

std::filesystem::path temporary_sibling(const std::filesystem::path& path) {
  std::filesystem::path tmp = path;
  tmp += ".tmp";
  return tmp;
}

}  // namespace tt::platform
