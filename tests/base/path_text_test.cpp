// Paths as text: the form shown or recorded is always UTF-8, the form that names a file
// again gives back the very same path.

#include <gtest/gtest.h>

#include <type_traits>

#include "tt/text/paths.hpp"

namespace tt::text {
namespace {

namespace fs = std::filesystem;

constexpr bool kNarrowPaths = std::is_same_v<fs::path::value_type, char>;

// "state-" and a unit no Unicode text holds: on Linux a name is bytes, and 0xFF is no
// UTF-8; on Windows a name is UTF-16, and it may hold an unpaired surrogate.
fs::path ill_formed_name() {
  using Char = fs::path::value_type;
  fs::path::string_type name = {Char('s'), Char('t'), Char('a'), Char('t'), Char('e'), Char('-')};
  name += kNarrowPaths ? Char(0xFF) : Char(0xD800);
  return name;
}

TEST(PathText, TheExactFormNamesTheSamePathAgainAndTheShownFormIsUtf8) {
  struct Case {
    std::string_view what;
    fs::path path;
    bool round_trips;  // the exact form gives back this very path
  };
  const Case cases[] = {
      {"plain", fs::path("state") / "System32" / "sc.exe", true},
      {"not ASCII", path_from_utf8("\xC3\xA9tat") / "sc.exe", true},
      // Linux path text is the path's own bytes; Windows text is UTF-8, which has no
      // form for an unpaired surrogate.
      {"ill-formed", ill_formed_name() / "sc.exe", kNarrowPaths},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string exact = path_to_exact_text(c.path);
    EXPECT_EQ(path_from_utf8(exact) == c.path, c.round_trips);
    EXPECT_TRUE(is_valid_utf8(path_to_utf8(c.path)));
    // Windows path text is UTF-8 of the UTF-16 name, in either form.
    if constexpr (!kNarrowPaths) {
      EXPECT_EQ(exact, path_to_utf8(c.path));
    }
  }
  if constexpr (kNarrowPaths) {
    EXPECT_EQ(path_to_exact_text(ill_formed_name()), "state-\xFF");
    EXPECT_EQ(path_to_utf8(ill_formed_name()), "state-\xEF\xBF\xBD");
  }
}

}  // namespace
}  // namespace tt::text
