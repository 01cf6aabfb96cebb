#pragma once
// Paths hold UTF-8 text on every platform: std::filesystem::path's narrow constructor
// would read the Windows ANSI code page instead.

#include <filesystem>
#include <string>
#include <string_view>

namespace tt::text {

inline std::filesystem::path path_from_utf8(std::string_view utf8) {
  return std::filesystem::path(std::u8string(reinterpret_cast<const char8_t*>(utf8.data()), utf8.size()));
}

inline std::string path_to_utf8(const std::filesystem::path& path) {
  const std::u8string s = path.u8string();
  return std::string(reinterpret_cast<const char*>(s.data()), s.size());
}

}  // namespace tt::text
