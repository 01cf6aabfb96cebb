// Key names to key identifiers, and the scan-code table built once from the layout.

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "tt/macros/keys.hpp"
#include "tt/platform/input.hpp"

namespace tt::macros {
namespace {

struct NameCase {
  std::string_view name;
  std::uint32_t key;
};

TEST(KeyNames, EveryNameGivesItsKeyWhateverItsCaseAndSurroundingSpace) {
  const NameCase cases[] = {
      {"LMB", 0x00000001},       {" lmb ", 0x00000001},     {"RMB", 0x00000101},     {"MMB", 0x00000201},
      {"XBUTTON1", 0x00000301},  {"XBUTTON2", 0x00000401},  {"WHEELDOWN", 0x00000002}, {"WheelUp", 0x00000102},
      {"ALT", 0x00A40000},       {"LALT", 0x00A40000},      {"RALT", 0x00A50000},    {"SHIFT", 0x00A00000},
      {"LSHIFT", 0x00A00000},    {"RSHIFT", 0x00A10000},    {"CONTROL", 0x00A20000}, {"LCTRL", 0x00A20000},
      {"RCTRL", 0x00A30000},     {"TAB", 0x00090000},       {"ENTER", 0x000D0000},   {"CAPSLOCK", 0x00140000},
      {"ESCAPE", 0x001B0000},    {"SPACE", 0x00200000},     {"PAGEUP", 0x00210000},  {"PAGEDOWN", 0x00220000},
      {"END", 0x00230000},       {"HOME", 0x00240000},      {"ARROWLEFT", 0x00250000}, {"ARROWUP", 0x00260000},
      {"ArrowRight", 0x00270000}, {"ARROWDOWN", 0x00280000}, {"INSERT", 0x002D0000},  {"DELETE", 0x002E0000},
      {"BACKSPACE", 0x00080000},
      // single characters
      {"a", 0x00410000},         {"A", 0x00410000},         {"Z", 0x005A0000},       {"F", 0x00460000},
      {"0", 0x00300000},         {"9", 0x00390000},         {";", 0x00BA0000},       {"=", 0x00BB0000},
      {",", 0x00BC0000},         {".", 0x00BE0000},         {"/", 0x00BF0000},       {"`", 0x00C00000},
      {"[", 0x00DB0000},         {"\\", 0x00DC0000},        {"]", 0x00DD0000},       {"'", 0x00DE0000},
      // function keys
      {"F1", 0x00700000},        {"f12", 0x007B0000},       {"f24", 0x00870000},     {"F05", 0x00740000},
      {"F+5", 0x00740000},       {"F0005", 0x00740000},     {"F0000000000000000024", 0x00870000},
      {"F8", 0x00770000},        {"F9", 0x00780000},
      // the whole Unicode White_Space set is trimmed: tab, line feed, NBSP, U+2028, U+3000
      {"\t\nSPACE\xC2\xA0", 0x00200000}, {"\xE2\x80\xA8tab\xE3\x80\x80", 0x00090000},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_key_name(c.name).value, c.key) << c.name;
}

TEST(KeyNames, OtherSpellingsAndNonAsciiTextAreUnknown) {
  const std::string_view unknown[] = {
      "-", "", "   ", "CTRL", "ESC", "RETURN", "UP", "PAGE UP", "F0", "F25", "F-1", "F+", "F1A", "F65536",
      "F 5", "F++5", "\xC3\xA9",    // é
      "\xEF\xBC\xA1",               // full-width A
      "\xE2\x80\x8BLMB",            // a zero-width space is not white space
      "LMB.", "LMBX", "WHEEL",
  };
  for (const auto name : unknown) EXPECT_EQ(parse_key_name(name), KeyId::unknown()) << name;
  EXPECT_EQ(KeyId::unknown().value, 0x000000FFu);
}

TEST(KeyNames, DifferentSpellingsOfOneKeyAreEqual) {
  EXPECT_EQ(parse_key_name("ALT"), parse_key_name("lalt"));
  EXPECT_EQ(parse_key_name("control"), parse_key_name("LCTRL"));
  EXPECT_NE(parse_key_name("ALT"), parse_key_name("RALT"));
  EXPECT_NE(parse_key_name("WHEELUP"), parse_key_name("WHEELDOWN"));
  EXPECT_NE(parse_key_name("LMB"), parse_key_name("XBUTTON1"));
}

TEST(KeyNamesDeathTest, AnUnknownNameAfterValidationStopsTheProgram) {
  EXPECT_EQ(key_id_of(" lmb"), KeyId::button(0));
  EXPECT_DEATH(key_id_of("CTRL"), "validated plan");
}

// A layout that counts how it is asked.
class CountingLayout final : public platform::Input {
 public:
  std::uint32_t send(const platform::InputRecord&) noexcept override { return 0; }
  std::uint32_t vk_to_scan_code_ex(std::uint32_t vk) noexcept override {
    asked.push_back(vk);
    return 0xE000 + vk;
  }
  std::vector<std::uint32_t> asked;
};

TEST(ScanCodes, TheTableIsBuiltOnceInCodeOrderEvenWhenManyThreadsAskAtOnce) {
  CountingLayout layout;
  ScanCodes codes;
  std::atomic<int> go{0};
  std::vector<std::thread> threads;
  std::atomic<std::uint32_t> wrong{0};
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      ++go;
      while (go.load() < 8) std::this_thread::yield();
      if (codes.scan_code_for(layout, 0x1A4) != 0xE0A4) ++wrong;  // the low 8 bits pick the entry
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(wrong.load(), 0u);
  ASSERT_EQ(layout.asked.size(), 256u);
  for (std::uint32_t vk = 0; vk < 256; ++vk) EXPECT_EQ(layout.asked[vk], vk);
  codes.scan_code_for(layout, 0x41);
  EXPECT_EQ(layout.asked.size(), 256u);
}

}  // namespace
}  // namespace tt::macros
