#pragma once
// UTF-8 <-> UTF-16 at the Win32 boundary (wchar_t is 16 bits on Windows).

#include <string>
#include <string_view>

#include "tt/text/text.hpp"

namespace tt::platform::windows {

inline std::wstring wide(std::string_view utf8) {
  const std::u16string s = text::to_utf16(utf8);
  return std::wstring(s.begin(), s.end());
}

inline std::string narrow(std::wstring_view w) {
  return text::from_utf16(std::u16string_view(reinterpret_cast<const char16_t*>(w.data()), w.size()));
}

}  // namespace tt::platform::windows
