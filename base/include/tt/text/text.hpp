#pragma once
// Text helpers shared by every subsystem. All texts are UTF-8 in std::string; UTF-16
// (the Windows wide form) is std::u16string so it is the same width on every platform.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace tt::text {

// True for the Unicode White_Space code points.
bool is_unicode_space(char32_t c);

// Removes leading and trailing Unicode white space. Bytes that are not valid UTF-8 are
// never treated as white space.
std::string_view trim(std::string_view s);

// The first `max_chars` Unicode scalar values of valid UTF-8 text; never splits one.
std::string truncate_chars(std::string_view s, std::size_t max_chars);

// Decodes UTF-8, replacing every ill-formed sequence with U+FFFD (as the maximal-subpart
// rule of Unicode prescribes).
std::string from_utf8_lossy(std::string_view bytes);
bool is_valid_utf8(std::string_view bytes);

// UTF-8 to UTF-16. Ill-formed input is replaced with U+FFFD first.
std::u16string to_utf16(std::string_view utf8);
// True when every surrogate is paired.
bool is_valid_utf16(std::u16string_view utf16);
// UTF-16 to UTF-8; unpaired surrogates become U+FFFD.
std::string from_utf16(std::u16string_view utf16);
// UTF-16LE bytes to UTF-8: an odd last byte is ignored, unpaired surrogates become U+FFFD.
std::string from_utf16le_bytes(std::string_view bytes);
// UTF-8 to UTF-16LE bytes without a terminator.
std::string to_utf16le_bytes(std::string_view utf8);

// ASCII-only lower case; other bytes are kept as they are.
std::string ascii_lower(std::string_view s);
// Case-insensitive comparison the way Windows compares registry and file names for
// the characters that matter here: ASCII letters fold, everything else compares by value.
bool iequals(std::string_view a, std::string_view b);

// Equal length and equal bytes, looking at every byte whatever the first difference, so
// the time taken tells nothing about where a guessed secret went wrong.
bool constant_time_equal(std::string_view a, std::string_view b);

// The bytes as lower-case hexadecimal digits, written into one buffer of its final size
// so that a secret's digits leave no copy behind.
std::string to_hex(std::span<const std::uint8_t> bytes);

}  // namespace tt::text
