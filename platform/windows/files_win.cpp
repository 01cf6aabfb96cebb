#include "files_win.hpp"

#include <windows.h>
#include <shlobj.h>

#include <algorithm>
#include <vector>

#include "handle.hpp"
#include "wide.hpp"

namespace tt::platform::windows {
namespace {

WinError last_error() { return static_cast<WinError>(::GetLastError()); }

}  // namespace

std::optional<std::string> Win32Environment::get(std::string_view name) const {
  const std::wstring wname = wide(name);
  std::vector<wchar_t> buf(256);
  for (;;) {
    ::SetLastError(ERROR_SUCCESS);
    const DWORD n = ::GetEnvironmentVariableW(wname.c_str(), buf.data(), static_cast<DWORD>(buf.size()));
    if (n == 0) {
      if (::GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
      return std::string();  // set and empty
    }
    if (n < buf.size()) {
      const std::wstring_view value(buf.data(), n);
      // A value with unpaired surrogates is not valid Unicode: treat it as unset.
      for (std::size_t i = 0; i < value.size(); ++i) {
        const wchar_t c = value[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < value.size() && value[i + 1] >= 0xDC00 &&
            value[i + 1] <= 0xDFFF) {
          ++i;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
          return std::nullopt;
        }
      }
      return narrow(value);
    }
    buf.resize(n);
  }
}

std::string Win32SystemErrors::message(WinError code) const {
  wchar_t* text = nullptr;
  const DWORD n = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
      code, 0, reinterpret_cast<LPWSTR>(&text), 0, nullptr);
  if (n == 0 || text == nullptr) return "Unknown error";
  std::wstring_view view(text, n);
  while (!view.empty() && (view.back() == L'\n' || view.back() == L'\r')) view.remove_suffix(1);
  std::string out = narrow(view);
  ::LocalFree(text);
  return out;
}

int Win32MessageBoxes::show(std::string_view text, std::string_view caption, std::uint32_t style) {
  const std::wstring wtext = wide(text);
  const std::wstring wcaption = wide(caption);
  return ::MessageBoxW(nullptr, wtext.c_str(), wcaption.c_str(), style);
}

bool Win32Elevation::is_user_an_admin() const { return ::IsUserAnAdmin() != FALSE; }

SysResult<std::string> Win32FileSystem::read_file(const std::filesystem::path& path) {
  Handle file(::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.valid()) return sys_fail(last_error());
  std::string out;
  char buf[65536];
  for (;;) {
    DWORD got = 0;
    if (!::ReadFile(file.get(), buf, sizeof buf, &got, nullptr)) return sys_fail(last_error());
    if (got == 0) break;
    out.append(buf, got);
  }
  return out;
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

}  // namespace tt::platform::windows
