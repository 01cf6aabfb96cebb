#include "tt/tools/path_text.hpp"

#include <string_view>

#include "tt/text/text.hpp"

namespace tt::tools {
namespace {

// Never through path::u8string(): on Windows it throws for an unpaired surrogate,
// which any program may put in a file name.
std::string lossy(const std::string& s) { return text::from_utf8_lossy(s); }
std::optional<std::string> exact(const std::string& s) {
  if (!text::is_valid_utf8(s)) return std::nullopt;
  return s;
}

template <class Wide>
std::u16string_view as_utf16(const Wide& s) {
  static_assert(sizeof(typename Wide::value_type) == sizeof(char16_t));
  return {reinterpret_cast<const char16_t*>(s.data()), s.size()};
}
template <class Wide>
std::string lossy(const Wide& s) {
  return text::from_utf16(as_utf16(s));
}
template <class Wide>
std::optional<std::string> exact(const Wide& s) {
  if (!text::is_valid_utf16(as_utf16(s))) return std::nullopt;
  return text::from_utf16(as_utf16(s));
}

}  // namespace

std::string path_text(const std::filesystem::path& path) { return lossy(path.native()); }
std::string path_text(const std::filesystem::path::string_type& native) { return lossy(native); }

std::optional<std::string> path_text_exact(const std::filesystem::path& path) { return exact(path.native()); }

}  // namespace tt::tools
