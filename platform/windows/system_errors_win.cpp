#include "system_errors_win.hpp"

#include <windows.h>

#include "wide.hpp"

namespace tt::platform::windows {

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

}  // namespace tt::platform::windows
