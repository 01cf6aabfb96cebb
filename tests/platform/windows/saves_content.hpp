#pragma once
// What the tests of saving a file write: a word over and over, long enough (64 KiB and
// more) that a file read half written, or mixed from two saves, shows it.

#include <string>
#include <string_view>

namespace tt::testing {

inline std::string saves_content(std::string_view word) {
  constexpr std::size_t kSize = 64 * 1024;
  std::string content;
  content.reserve(kSize + word.size());
  while (content.size() < kSize) content += word;
  return content;
}

}  // namespace tt::testing
