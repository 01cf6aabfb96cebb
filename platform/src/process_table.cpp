#include "tt/platform/process_table.hpp"

#include <algorithm>
#include <string_view>

namespace tt::platform {
namespace {

char16_t ascii_lower(char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c - u'A' + u'a') : c; }

// Windows compares file names without regard to case; the snapshot and the image path
// spell the same name, so ASCII case is all the leeway needed.
bool same_file_name(std::u16string_view a, std::u16string_view b) {
  return std::ranges::equal(a, b, [](char16_t x, char16_t y) { return ascii_lower(x) == ascii_lower(y); });
}

std::u16string_view file_name(std::u16string_view path) {
  const std::size_t slash = path.find_last_of(u"\\/");
  return slash == std::u16string_view::npos ? path : path.substr(slash + 1);
}

}  // namespace

std::vector<ProcessEntry> confirm_snapshot(
    std::vector<ProcessEntry> listed, const std::function<std::optional<OpenedProcess>(std::uint32_t pid)>& open,
    const std::function<std::optional<std::uint32_t>(std::uint32_t pid)>& session_of) {
  std::vector<ProcessEntry> confirmed;
  confirmed.reserve(listed.size());
  for (ProcessEntry& entry : listed) {
    entry.created.reset();
    entry.session.reset();
    const auto opened = open(entry.pid);
    if (opened && !opened->image_path.empty()) {
      if (!same_file_name(file_name(opened->image_path), entry.exe_file)) continue;
      entry.created = opened->created;
    }
    // One that denies us (a game's anti-cheat, a protected process) has no creation time
    // to tie the name to a process, so nothing acts on it; but it still runs, and in the
    // session its id is in.
    entry.session = opened && opened->session ? opened->session : session_of(entry.pid);
    confirmed.push_back(std::move(entry));
  }
  return confirmed;
}

}  // namespace tt::platform
