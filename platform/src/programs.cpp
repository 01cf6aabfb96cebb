#include "tt/platform/programs.hpp"

#include <cstddef>

#include "tt/text/text.hpp"

namespace tt::platform {

std::u16string windows_command_line(std::u16string_view program, std::span<const std::string> args) {
  std::u16string line;
  line.push_back(u'"');
  line.append(program);
  line.push_back(u'"');
  for (const std::string& arg : args) {
    line.push_back(u' ');
    const std::u16string w = text::to_utf16(arg);
    if (!w.empty() && w.find_first_of(u" \t\n\v\"") == std::u16string::npos) {
      line += w;
      continue;
    }
    // Quoted: backslashes are literal except before a quote, where each one is doubled
    // and the quote itself escaped.
    line.push_back(u'"');
    std::size_t backslashes = 0;
    for (const char16_t c : w) {
      if (c == u'\\') {
        ++backslashes;
        continue;
      }
      if (c == u'"') {
        line.append(backslashes * 2 + 1, u'\\');
      } else {
        line.append(backslashes, u'\\');
      }
      backslashes = 0;
      line.push_back(c);
    }
    line.append(backslashes * 2, u'\\');
    line.push_back(u'"');
  }
  return line;
}

bool is_web_address(std::string_view url) {
  const auto starts = [&](std::string_view prefix) {
    return url.size() >= prefix.size() && text::iequals(url.substr(0, prefix.size()), prefix);
  };
  return starts("http://") || starts("https://");
}

}  // namespace tt::platform
