#include "tt/macros/keys.hpp"

#include <charconv>

#include <fmt/format.h>

#include "tt/fatal.hpp"
#include "tt/platform/input.hpp"

namespace tt::macros {
namespace {

struct Named {
  std::string_view name;
  KeyId key;
};

// The generic ALT, SHIFT and CONTROL are the left-hand keys: low-level hooks report
// side-specific codes, so no name gives the side-neutral VK_MENU, VK_SHIFT, VK_CONTROL.
constexpr Named kNamed[] = {
    {"LMB", KeyId::button(0)},
    {"RMB", KeyId::button(1)},
    {"MMB", KeyId::button(2)},
    {"XBUTTON1", KeyId::button(3)},
    {"XBUTTON2", KeyId::button(4)},
    {"WHEELDOWN", KeyId::wheel(kWheelDown)},
    {"WHEELUP", KeyId::wheel(kWheelUp)},
    {"ALT", KeyId::keyboard(0xA4)},
    {"LALT", KeyId::keyboard(0xA4)},
    {"RALT", KeyId::keyboard(0xA5)},
    {"SHIFT", KeyId::keyboard(0xA0)},
    {"LSHIFT", KeyId::keyboard(0xA0)},
    {"RSHIFT", KeyId::keyboard(0xA1)},
    {"CONTROL", KeyId::keyboard(0xA2)},
    {"LCTRL", KeyId::keyboard(0xA2)},
    {"RCTRL", KeyId::keyboard(0xA3)},
    {"TAB", KeyId::keyboard(0x09)},
    {"ENTER", KeyId::keyboard(0x0D)},
    {"CAPSLOCK", KeyId::keyboard(0x14)},
    {"ESCAPE", KeyId::keyboard(0x1B)},
    {"SPACE", KeyId::keyboard(0x20)},
    {"PAGEUP", KeyId::keyboard(0x21)},
    {"PAGEDOWN", KeyId::keyboard(0x22)},
    {"END", KeyId::keyboard(0x23)},
    {"HOME", KeyId::keyboard(0x24)},
    {"ARROWLEFT", KeyId::keyboard(0x25)},
    {"ARROWUP", KeyId::keyboard(0x26)},
    {"ARROWRIGHT", KeyId::keyboard(0x27)},
    {"ARROWDOWN", KeyId::keyboard(0x28)},
    {"INSERT", KeyId::keyboard(0x2D)},
    {"DELETE", KeyId::keyboard(0x2E)},
    {"BACKSPACE", KeyId::keyboard(0x08)},
};

// Punctuation with a name of its own; the minus key has none.
constexpr std::pair<char, std::uint16_t> kPunctuation[] = {
    {';', 0xBA}, {'=', 0xBB}, {',', 0xBC}, {'.', 0xBE},  {'/', 0xBF}, {'`', 0xC0},
    {'[', 0xDB}, {'\\', 0xDC}, {']', 0xDD}, {'\'', 0xDE},
};

// The length of the Unicode White_Space character (UTF-8) at the start of `s`, or 0.
std::size_t white_space_at_start(std::string_view s) {
  const auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  if (s.empty()) return 0;
  const unsigned char c = b(0);
  if (c == ' ' || (c >= 0x09 && c <= 0x0D)) return 1;
  if (s.size() >= 2 && c == 0xC2 && (b(1) == 0x85 || b(1) == 0xA0)) return 2;  // NEL, NBSP
  if (s.size() < 3) return 0;
  if (c == 0xE1 && b(1) == 0x9A && b(2) == 0x80) return 3;                    // U+1680
  if (c == 0xE2 && b(1) == 0x80 && b(2) >= 0x80 && b(2) <= 0x8A) return 3;    // U+2000..U+200A
  if (c == 0xE2 && b(1) == 0x80 && (b(2) == 0xA8 || b(2) == 0xA9 || b(2) == 0xAF)) return 3;  // U+2028 U+2029 U+202F
  if (c == 0xE2 && b(1) == 0x81 && b(2) == 0x9F) return 3;                    // U+205F
  if (c == 0xE3 && b(1) == 0x80 && b(2) == 0x80) return 3;                    // U+3000
  return 0;
}

// The length of the White_Space character that ends `s`, or 0.
std::size_t white_space_at_end(std::string_view s) {
  for (std::size_t len = 1; len <= 3 && len <= s.size(); ++len) {
    if (white_space_at_start(s.substr(s.size() - len)) == len) return len;
  }
  return 0;
}

std::string_view trim_white_space(std::string_view s) {
  while (const std::size_t n = white_space_at_start(s)) s.remove_prefix(n);
  while (const std::size_t n = white_space_at_end(s)) s.remove_suffix(n);
  return s;
}

char ascii_upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// Whole-text match after upper-casing the ASCII letters of `s`; `upper` is upper case.
bool matches(std::string_view s, std::string_view upper) {
  if (s.size() != upper.size()) return false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (ascii_upper(s[i]) != upper[i]) return false;
  }
  return true;
}

// "F" and a number 1..24 read as an unsigned 16-bit decimal with an optional "+";
// leading zeros are allowed, however many.
KeyId function_key(std::string_view s) {
  if (s.size() < 2 || ascii_upper(s.front()) != 'F') return KeyId::unknown();
  s.remove_prefix(1);
  if (s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return KeyId::unknown();
  std::uint16_t n = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
  if (ec != std::errc{} || end != s.data() + s.size()) return KeyId::unknown();
  if (n < 1 || n > 24) return KeyId::unknown();
  return KeyId::keyboard(static_cast<std::uint16_t>(0x6F + n));
}

}  // namespace

// Compares in place instead of making an upper-cased copy, so resolving a name never
// allocates.
KeyId parse_key_name(std::string_view name) {
  const std::string_view s = trim_white_space(name);
  if (s.size() == 1) {
    const char c = ascii_upper(s[0]);
    if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return KeyId::keyboard(static_cast<std::uint16_t>(c));
    for (const auto& [ch, vk] : kPunctuation) {
      if (ch == c) return KeyId::keyboard(vk);
    }
    return KeyId::unknown();
  }
  for (const Named& n : kNamed) {
    if (matches(s, n.name)) return n.key;
  }
  return function_key(s);
}

KeyId key_id_of(std::string_view name) {
  const KeyId key = parse_key_name(name);
  if (key.is_unknown()) fatal(fmt::format("validated plan: unknown key name \"{}\"", name));
  return key;
}

ScanCodeTable build_scan_code_table(platform::Input& layout) {
  ScanCodeTable table{};
  for (std::uint32_t vk = 0; vk < table.size(); ++vk) table[vk] = layout.vk_to_scan_code_ex(vk);
  return table;
}

const ScanCodeTable& ScanCodes::table(platform::Input& layout) {
  std::call_once(once_, [&] { table_ = build_scan_code_table(layout); });
  return table_;
}

ScanCodes& process_scan_codes() {
  static ScanCodes codes;
  return codes;
}

}  // namespace tt::macros
