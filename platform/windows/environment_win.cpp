#include "environment_win.hpp"

#include <windows.h>

#include <vector>

#include "wide.hpp"

namespace tt::platform::windows {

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

}  // namespace tt::platform::windows
