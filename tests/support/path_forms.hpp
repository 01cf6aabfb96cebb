#pragma once
// The other names Windows gives a folder of a local drive: its device paths, the
// drive's administrative share as this PC serves it, and its volume's own name. Which
// of them the system can open is for each test to find out, and to say when it cannot.

#include <windows.h>

#include <filesystem>
#include <string>
#include <vector>

namespace tt::testing {

struct PathForm {
  std::string what;
  std::wstring path;
};

// `plain` is a drive letter's full path, such as "C:\x" or "C:\".
inline std::vector<PathForm> other_forms_of(const std::filesystem::path& plain) {
  const std::wstring& path = plain.native();
  const std::wstring drive = path.substr(0, 2);  // "C:"
  const std::wstring below = path.substr(3);     // "x", after the root
  const std::wstring share = L"localhost\\" + drive.substr(0, 1) + L"$\\" + below;
  std::vector<PathForm> forms{
      {"a device path", L"\\\\?\\" + path},
      {"a path in the device namespace", L"\\\\.\\" + path},
      {"the drive's administrative share", L"\\\\" + share},
      {"the administrative share as a device path", L"\\\\?\\UNC\\" + share},
  };
  wchar_t volume[MAX_PATH];  // "\\?\Volume{…}\"
  if (::GetVolumeNameForVolumeMountPointW((drive + L"\\").c_str(), volume, MAX_PATH)) {
    forms.push_back({"the volume's name", std::wstring(volume) + below});
  }
  return forms;
}

// ERROR_SUCCESS when the system reaches `path`, else the Windows error that says why not.
inline DWORD reach_error(const std::wstring& path) {
  return ::GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES ? ::GetLastError() : ERROR_SUCCESS;
}

}  // namespace tt::testing
