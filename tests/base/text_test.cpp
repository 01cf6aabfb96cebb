#include <gtest/gtest.h>

#include "tt/text/text.hpp"

namespace tt::text {
namespace {

TEST(Trim, RemovesUnicodeWhiteSpaceOnBothEnds) {
  struct Case {
    std::string_view in, out;
  };
  const Case cases[] = {
      {"", ""},
      {"  \t\r\n", ""},
      {" abc ", "abc"},
      {"\xC2\xA0" "abc" "\xE3\x80\x80", "abc"},        // NO-BREAK SPACE, IDEOGRAPHIC SPACE
      {"\xE2\x80\xA8" "a b" "\xC2\x85", "a b"},         // LINE SEPARATOR, NEXT LINE
      {"\xE2\x80\x8B" "a", "\xE2\x80\x8B" "a"},         // ZERO WIDTH SPACE is not white space
      {"a\xFF ", "a\xFF"},                              // invalid bytes are kept
  };
  for (const auto& c : cases) EXPECT_EQ(trim(c.in), c.out) << c.in;
}

TEST(TruncateChars, CountsScalarValuesAndNeverSplitsOne) {
  EXPECT_EQ(truncate_chars("abc", 5), "abc");
  EXPECT_EQ(truncate_chars("abcdef", 3), "abc");
  EXPECT_EQ(truncate_chars("\xC3\xA9\xC3\xA9\xC3\xA9", 2), "\xC3\xA9\xC3\xA9");  // ééé
  EXPECT_EQ(truncate_chars("\xF0\x9F\x8E\xAE" "x", 1), "\xF0\x9F\x8E\xAE");      // 🎮
  EXPECT_EQ(truncate_chars("abc", 0), "");
}

TEST(Utf16, RoundTripsAndReplacesUnpairedSurrogates) {
  const std::string text = "G\xC3\xA9" "\xF0\x9F\x8E\xAE";
  EXPECT_EQ(from_utf16(to_utf16(text)), text);
  EXPECT_EQ(to_utf16(text), std::u16string(u"G\u00E9\U0001F3AE"));
  EXPECT_EQ(from_utf16(std::u16string{u'a', char16_t(0xD800), u'b'}), "a\xEF\xBF\xBD" "b");
  EXPECT_EQ(from_utf16(std::u16string{char16_t(0xDC00)}), "\xEF\xBF\xBD");
  EXPECT_TRUE(is_valid_utf16(u"G\u00E9\U0001F3AE\uFFFD"));
  EXPECT_FALSE(is_valid_utf16(std::u16string{u'a', char16_t(0xD800)}));
  EXPECT_FALSE(is_valid_utf16(std::u16string{char16_t(0xDC00), u'a'}));
}

TEST(Utf16, LittleEndianBytesDropAnOddLastByte) {
  EXPECT_EQ(from_utf16le_bytes(std::string("a\0b\0c", 5)), "ab");
  EXPECT_EQ(to_utf16le_bytes("ab"), std::string("a\0b\0", 4));
}

TEST(Utf8, LossyDecodingReplacesEachIllFormedSequenceOnce) {
  EXPECT_TRUE(is_valid_utf8("plain \xC3\xA9"));
  EXPECT_FALSE(is_valid_utf8("\xED\xA0\x80"));  // an encoded surrogate
  EXPECT_EQ(from_utf8_lossy("a\xFF" "b"), "a\xEF\xBF\xBD" "b");
  EXPECT_EQ(from_utf8_lossy("\xE2\x82"), "\xEF\xBF\xBD");  // truncated sequence: one U+FFFD
}

TEST(AsciiCase, FoldsOnlyAsciiLetters) {
  EXPECT_EQ(ascii_lower("Discord.EXE \xC3\x89"), "discord.exe \xC3\x89");
  EXPECT_TRUE(iequals("HKEY_Local", "hkey_local"));
  EXPECT_FALSE(iequals("abc", "abd"));
}

}  // namespace
}  // namespace tt::text
