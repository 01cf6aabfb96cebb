#include "desktop_win.hpp"

#include <windows.h>
#include <shlobj.h>

#include "wide.hpp"

namespace tt::platform::windows {

int Win32MessageBoxes::show(std::string_view text, std::string_view caption, std::uint32_t style) {
  const std::wstring wtext = wide(text);
  const std::wstring wcaption = wide(caption);
  return ::MessageBoxW(nullptr, wtext.c_str(), wcaption.c_str(), style);
}

bool Win32Elevation::is_user_an_admin() const { return ::IsUserAnAdmin() != FALSE; }

}  // namespace tt::platform::windows
