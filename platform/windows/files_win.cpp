#include "files_win.hpp"

#include <windows.h>

#include <algorithm>

#include "handle.hpp"

namespace tt::platform::windows {
namespace {

WinError last_error() { return static_cast<WinError>(::GetLastError()); }

}  // namespace

SysResult<std::string> read_to_end(HANDLE file) {
  std::string out;
  char buf[65536];
  for (;;) {
    DWORD got = 0;
    if (!::ReadFile(file, buf, sizeof buf, &got, nullptr)) return sys_fail(last_error());
    if (got == 0) break;
    out.append(buf, got);
  }
  return out;
}

SysResult<std::string> Win32FileSystem::read_file(const std::filesystem::path& path) {
  Handle file(::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.valid()) return sys_fail(last_error());
  return read_to_end(file.get());
}

SysResult<void> Win32FileSystem::create_directories(const std::filesystem::path& path) {
  if (path.empty()) return {};
  const DWORD attrs = ::GetFileAttributesW(path.c_str());
  if (attrs != INVALID_FILE_ATTRIBUTES) {
    if (attrs & FILE_ATTRIBUTE_DIRECTORY) return {};
    return sys_fail(ERROR_ALREADY_EXISTS);
  }
  if (path.has_parent_path() && path.parent_path() != path) {
    if (auto parent = create_directories(path.parent_path()); !parent) return parent;
  }
  if (!::CreateDirectoryW(path.c_str(), nullptr) && ::GetLastError() != ERROR_ALREADY_EXISTS) {
    return sys_fail(last_error());
  }
  return {};
}

bool Win32FileSystem::file_exists(const std::filesystem::path& path) {
  // Opened, not just looked up, so that a link counts by what it points to.
  Handle file(::CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                            nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!file.valid()) return false;
  BY_HANDLE_FILE_INFORMATION info{};
  return ::GetFileInformationByHandle(file.get(), &info) && !(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
}

SysResult<void> Win32FileSystem::write_file(const std::filesystem::path& path, std::string_view bytes) {
  Handle file(::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                            nullptr));
  if (!file.valid()) return sys_fail(last_error());
  while (!bytes.empty()) {
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
    DWORD written = 0;
    if (!::WriteFile(file.get(), bytes.data(), chunk, &written, nullptr)) return sys_fail(last_error());
    bytes.remove_prefix(written);
  }
  if (!::FlushFileBuffers(file.get())) return sys_fail(last_error());
  if (!::CloseHandle(file.release())) return sys_fail(last_error());
  return {};
}

SysResult<void> Win32FileSystem::replace_file(const std::filesystem::path& from,
                                              const std::filesystem::path& to) {
  if (!::MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    return sys_fail(last_error());
  }
  return {};
}

// Windows offers no flush of a folder's entries; replace_file's MOVEFILE_WRITE_THROUGH
// already returns only once the move is on the disk.
SysResult<void> Win32FileSystem::flush_directory(const std::filesystem::path&) { return {}; }

SysResult<void> Win32FileSystem::remove_file(const std::filesystem::path& path) {
  if (!::DeleteFileW(path.c_str())) return sys_fail(last_error());
  return {};
}

SysResult<void> Win32FileSystem::rename_new(const std::filesystem::path& from, const std::filesystem::path& to) {
  // Without MOVEFILE_REPLACE_EXISTING an existing target is refused; a link is renamed
  // itself, never what it points to.
  if (!::MoveFileExW(from.c_str(), to.c_str(), 0)) {
    const WinError e = last_error();
    return sys_fail(e == ERROR_FILE_EXISTS ? ERROR_ALREADY_EXISTS : e);
  }
  return {};
}

}  // namespace tt::platform::windows
