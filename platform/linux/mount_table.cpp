#include "mount_table.hpp"

#include <algorithm>
#include <charconv>
#include <string>

namespace tt::platform::linux_backend {
namespace {

bool is_octal(char c, char highest = '7') { return c >= '0' && c <= highest; }

// mountinfo writes a space, tab, line feed or backslash in a path as a backslash and
// the byte's three octal digits.
std::string unescaped(std::string_view field) {
  std::string out;
  for (std::size_t i = 0; i < field.size(); ++i) {
    const std::string_view rest = field.substr(i);
    if (rest.size() >= 4 && rest[0] == '\\' && is_octal(rest[1], '3') && is_octal(rest[2]) && is_octal(rest[3])) {
      out += static_cast<char>((rest[1] - '0') * 64 + (rest[2] - '0') * 8 + (rest[3] - '0'));
      i += 3;
    } else {
      out += rest[0];
    }
  }
  return out;
}

template <class T>
bool read_number(std::string_view text, T& out) {
  const char* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, out);
  return !text.empty() && error == std::errc{} && stop == end;
}

}  // namespace

std::optional<Mount> parse_mount_line(std::string_view line) {
  std::vector<std::string_view> fields;
  for (std::size_t at = 0; at <= line.size();) {
    const std::size_t end = std::min(line.find(' ', at), line.size());
    fields.push_back(line.substr(at, end - at));
    at = end + 1;
  }
  // Id, parent, device, root, mount point, options, any optional fields, then "-" and
  // the file system's type, source and options.
  if (fields.size() < 10) return std::nullopt;
  const auto separator = std::find(fields.begin() + 6, fields.end(), "-");
  if (separator == fields.end() || fields.end() - separator < 4) return std::nullopt;
  if (std::any_of(fields.begin(), fields.begin() + 5, [](std::string_view f) { return f.empty(); })) {
    return std::nullopt;
  }

  Mount m;
  const std::string_view device = fields[2];
  const std::size_t colon = device.find(':');
  std::uint32_t major = 0;
  std::uint32_t minor = 0;
  if (!read_number(fields[0], m.id) || !read_number(fields[1], m.parent) || colon == std::string_view::npos ||
      !read_number(device.substr(0, colon), major) || !read_number(device.substr(colon + 1), minor)) {
    return std::nullopt;
  }
  m.device = (static_cast<std::uint64_t>(major) << 32) | minor;
  m.root = unescaped(fields[3]);
  m.mount_point = unescaped(fields[4]);
  return m;
}

std::optional<std::vector<Mount>> parse_mount_table(std::string_view text) {
  std::vector<Mount> mounts;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t end = std::min(text.find('\n', at), text.size());
    auto mount = parse_mount_line(text.substr(at, end - at));
    if (!mount) return std::nullopt;
    mounts.push_back(std::move(*mount));
    at = end + 1;
  }
  return mounts;
}

std::optional<std::filesystem::path> path_below(const std::filesystem::path& path, const std::filesystem::path& top) {
  const auto [t, p] = std::mismatch(top.begin(), top.end(), path.begin(), path.end());
  if (t != top.end()) return std::nullopt;
  std::filesystem::path names;
  for (auto name = p; name != path.end(); ++name) names /= *name;
  return names;
}

}  // namespace tt::platform::linux_backend
