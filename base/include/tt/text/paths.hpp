#pragma once
// Paths as text. Text is UTF-8 on every platform (std::filesystem::path's narrow
// constructor would read the Windows ANSI code page instead), but a Linux name need not
// be UTF-8, so a path becomes text in one of two forms: path_to_utf8 for what is shown
// or written into a record, path_to_exact_text for what names the file again. And where
// a path begins, and the folders above it, by the rules of the system the program runs
// on: std::filesystem under MinGW knows drive letters but takes "\\server\share" and
// "\\?\C:" for a root and plain names.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tt/text/text.hpp"

namespace tt::text {

// The path the text names. On Linux that is the text's own bytes, UTF-8 or not, so
// path_from_utf8(path_to_exact_text(p)) is p.
inline std::filesystem::path path_from_utf8(std::string_view utf8) {
  return std::filesystem::path(std::u8string(reinterpret_cast<const char8_t*>(utf8.data()), utf8.size()));
}

namespace detail {

// A path's own text is bytes where it is narrow (Linux), UTF-8 by custom but not by
// rule, and UTF-16 where it is wide (Windows). Never read through path::u8string(): on
// Windows it throws for an unpaired surrogate, which any program may put in a file name.
inline std::string native_to_utf8(const std::string& native) { return from_utf8_lossy(native); }
inline std::optional<std::string> native_to_utf8_exact(const std::string& native) {
  if (!is_valid_utf8(native)) return std::nullopt;
  return native;
}
inline std::string native_to_exact_text(const std::string& native) { return native; }

template <class Wide>
std::u16string_view as_utf16(const Wide& native) {
  static_assert(sizeof(typename Wide::value_type) == sizeof(char16_t));
  return {reinterpret_cast<const char16_t*>(native.data()), native.size()};
}
template <class Wide>
std::string native_to_utf8(const Wide& native) {
  return from_utf16(as_utf16(native));
}
template <class Wide>
std::optional<std::string> native_to_utf8_exact(const Wide& native) {
  if (!is_valid_utf16(as_utf16(native))) return std::nullopt;
  return from_utf16(as_utf16(native));
}
template <class Wide>
std::string native_to_exact_text(const Wide& native) {
  return native_to_utf8(native);
}

}  // namespace detail

// The path as UTF-8, for text shown to the user or written into a record; what is not
// valid Unicode (bytes on Linux, unpaired surrogates on Windows) becomes U+FFFD.
inline std::string path_to_utf8(const std::filesystem::path::string_type& native) {
  return detail::native_to_utf8(native);
}
inline std::string path_to_utf8(const std::filesystem::path& path) { return path_to_utf8(path.native()); }

// The path as UTF-8, or nothing when it is not valid Unicode.
inline std::optional<std::string> exact_path_to_utf8(const std::filesystem::path& path) {
  return detail::native_to_utf8_exact(path.native());
}

// The path as the text that names the same file again, for a path that is opened, run
// or handed to a program: on Linux its own bytes, UTF-8 or not; on Windows UTF-8, as the
// platform's text takes it (an unpaired surrogate, which UTF-8 cannot carry, becomes
// U+FFFD there as in path_to_utf8). Not for text shown to the user or written into a
// record, which must be valid UTF-8.
inline std::string path_to_exact_text(const std::filesystem::path& path) {
  return detail::native_to_exact_text(path.native());
}

// How a Windows path begins, in the order Windows tells them apart.
enum class WindowsPathKind : std::uint8_t {
  relative,        // "x", "": below the current folder
  drive_relative,  // "C:x": below the drive's own current folder
  rooted,          // "\x": the root of the current folder's drive
  drive_absolute,  // "C:\x"
  unc,             // "\\server\share\x"
  device,          // "\\?\C:\x", "\\?\UNC\server\share\x", "\\.\pipe\x"
};

struct WindowsPathStart {
  WindowsPathKind kind = WindowsPathKind::relative;
  // The prefix that names the drive, share or device: "C:", "\\server\share",
  // "\\?\C:", "\\?\UNC\server\share", "\\.\pipe"; 0 for relative and rooted paths.
  std::size_t prefix = 0;
  // A separator follows the prefix (for a rooted path: the path starts with one).
  bool root = false;
};

namespace detail {

template <class Char>
constexpr bool is_windows_separator(Char c) {
  return c == Char('\\') || c == Char('/');
}

// The end of the name that starts at `at`: the next separator or the end of the text.
template <class Char>
constexpr std::size_t name_end(std::basic_string_view<Char> path, std::size_t at) {
  while (at < path.size() && !is_windows_separator(path[at])) ++at;
  return at;
}

template <class Char>
constexpr bool is_ascii_letter(Char c) {
  return (c >= Char('A') && c <= Char('Z')) || (c >= Char('a') && c <= Char('z'));
}

template <class Char>
constexpr bool names_unc(std::basic_string_view<Char> name) {
  return name.size() == 3 && (name[0] == Char('U') || name[0] == Char('u')) &&
         (name[1] == Char('N') || name[1] == Char('n')) && (name[2] == Char('C') || name[2] == Char('c'));
}

// "." or "..": a name that leads elsewhere than the folders its text reads.
template <class Char>
constexpr bool is_dot_name(std::basic_string_view<Char> name) {
  return (name.size() == 1 || name.size() == 2) &&
         std::all_of(name.begin(), name.end(), [](Char c) { return c == Char('.'); });
}

}  // namespace detail

// Where a Windows path begins. Both slashes separate. A device path ("\\?\", "\\.\")
// names its device with the first name after that ("\\?\C:", "\\.\pipe"), or with
// the server and share after "UNC"; a UNC path with its server and share.
template <class Char>
constexpr WindowsPathStart windows_path_start(std::basic_string_view<Char> path) {
  using detail::is_windows_separator;
  using detail::name_end;
  WindowsPathStart start;
  const auto root_at = [&](std::size_t at) { return at < path.size() && is_windows_separator(path[at]); };
  if (path.size() >= 2 && is_windows_separator(path[0]) && is_windows_separator(path[1])) {
    const bool device = path.size() >= 3 && (path[2] == Char('?') || path[2] == Char('.')) &&
                        (path.size() == 3 || is_windows_separator(path[3]));
    std::size_t at = 2;
    if (device) {
      start.kind = WindowsPathKind::device;
      at = std::min<std::size_t>(4, path.size());
      const std::size_t end = name_end(path, at);
      if (!detail::names_unc(path.substr(at, end - at)) || !root_at(end)) {
        start.prefix = end;
        start.root = root_at(end);
        return start;
      }
      at = end + 1;  // "\\?\UNC\" is followed by a server and share as "\\" is
    } else {
      start.kind = WindowsPathKind::unc;
    }
    std::size_t end = name_end(path, at);  // the server
    if (root_at(end)) end = name_end(path, end + 1);  // and its share
    start.prefix = end;
    start.root = root_at(end);
    return start;
  }
  if (!path.empty() && is_windows_separator(path[0])) {
    start.kind = WindowsPathKind::rooted;
    start.root = true;
    return start;
  }
  if (path.size() >= 2 && detail::is_ascii_letter(path[0]) && path[1] == Char(':')) {
    start.prefix = 2;
    start.root = root_at(2);
    start.kind = start.root ? WindowsPathKind::drive_absolute : WindowsPathKind::drive_relative;
  }
  return start;
}

// A drive letter with a root, or a UNC or device path: a path that means the same
// folder whatever the current folder and drive are.
template <class Char>
constexpr bool is_absolute_windows_path(std::basic_string_view<Char> path) {
  const WindowsPathKind kind = windows_path_start(path).kind;
  return kind == WindowsPathKind::drive_absolute || kind == WindowsPathKind::unc || kind == WindowsPathKind::device;
}

// An absolute path with at least one name below its root. The drive, share or device
// prefix and the root count as one component each, so this asks for three: a drive
// root ("C:\"), a share ("\\server\share") and a volume ("\\?\C:\") have two.
template <class Char>
constexpr bool is_windows_path_below_a_root(std::basic_string_view<Char> path) {
  const WindowsPathStart start = windows_path_start(path);
  if (!is_absolute_windows_path(path) || !start.root) return false;
  for (std::size_t i = start.prefix; i < path.size(); ++i) {
    if (!detail::is_windows_separator(path[i])) return true;
  }
  return false;
}

// The two questions above for a path of the system the program runs on: Windows' rules
// where its paths are Windows paths (a backslash separates), else a path from the root
// "/".
inline bool is_absolute_path(const std::filesystem::path& path) {
  if constexpr (std::filesystem::path::preferred_separator == '\\') {
    return is_absolute_windows_path(std::basic_string_view<std::filesystem::path::value_type>(path.native()));
  } else {
    return path.has_root_directory();
  }
}

inline bool is_below_a_root(const std::filesystem::path& path) {
  if constexpr (std::filesystem::path::preferred_separator == '\\') {
    return is_windows_path_below_a_root(std::basic_string_view<std::filesystem::path::value_type>(path.native()));
  } else {
    return path.has_root_directory() && !path.relative_path().empty();
  }
}

// The folders above a Windows path, nearest first, each the start of the path: every
// folder between it and its root, then the root itself ("C:\", "\\server\share\",
// "\\?\UNC\server\share\", "\\?\Volume{…}\"), where a climb stops: a share's server
// is no folder and cannot be opened as one. An empty list for a root, or a path that is
// its own top ("\\server\share", "\\?\C:"); nothing when the text does not tell them: a
// path that is not absolute, or one with a "." or ".." name.
template <class Char>
std::optional<std::vector<std::basic_string<Char>>> folders_above_windows_path(std::basic_string_view<Char> path) {
  if (!is_absolute_windows_path(path)) return std::nullopt;
  const WindowsPathStart start = windows_path_start(path);
  std::vector<std::basic_string<Char>> above;
  if (!start.root) return above;
  std::vector<std::size_t> ends;  // where each name below the root ends
  for (std::size_t at = start.prefix + 1; at < path.size(); ++at) {
    if (detail::is_windows_separator(path[at])) continue;
    const std::size_t end = detail::name_end(path, at);
    if (detail::is_dot_name(path.substr(at, end - at))) return std::nullopt;
    ends.push_back(end);
    at = end;
  }
  if (ends.empty()) return above;
  ends.pop_back();  // the path's own name
  for (auto end = ends.rbegin(); end != ends.rend(); ++end) above.emplace_back(path.substr(0, *end));
  above.emplace_back(path.substr(0, start.prefix + 1));
  return above;
}

}  // namespace tt::text
