// The engine's registry access through the real Win32 registry, in a test tree under
// HKEY_CURRENT_USER that each test builds and removes.

#include <gtest/gtest.h>
#include <windows.h>

#include "tt/platform/platform.hpp"
#include "tt/tweaks/plan.hpp"
#include "tt/tweaks/registry.hpp"

namespace tt::tweaks {
namespace {

constexpr std::string_view kRoot = "Software\\TarnvikTest";

class Win32Registry : public ::testing::Test {
 protected:
  void SetUp() override { remove_tree(); }
  void TearDown() override { remove_tree(); }
  static void remove_tree() { ::RegDeleteTreeW(HKEY_CURRENT_USER, L"Software\\TarnvikTest"); }

  static std::string at(std::string_view sub) { return std::string(kRoot) + "\\" + std::string(sub); }
  Result<std::optional<Value>> read(std::string_view path, std::string_view name) {
    return read_reg_value(p, Hive::hkcu, path, name);
  }

  std::unique_ptr<platform::NativePlatform> native = platform::make_native_platform();
  const platform::Platform& p = native->platform();
};

using Found = Result<std::optional<Value>>;

TEST_F(Win32Registry, ValuesOfEveryTypeRoundTrip) {
  std::vector<std::uint8_t> big(10000);
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<std::uint8_t>(i * 7);
  struct Case {
    Value written;
    Value read_back;
  };
  const Case cases[] = {
      {Value(std::uint32_t{0x80000002}), Value(std::uint32_t{0x80000002})},
      {Value("SwapEffectUpgradeEnable=1;"), Value("SwapEffectUpgradeEnable=1;")},
      {Value("G\xC3\xA9 \xF0\x9F\x8E\xAE"), Value("G\xC3\xA9 \xF0\x9F\x8E\xAE")},
      {Value(""), Value("")},
      {Value(RawValue{0, {}}), Value(RawValue{0, {}})},
      {Value(RawValue{2, {'%', 0, 'X', 0, '%', 0, 0, 0}}), Value(RawValue{2, {'%', 0, 'X', 0, '%', 0, 0, 0}})},
      {Value(RawValue{3, {0x9e, 0x1e, 0x07, 0x80}}), Value(RawValue{3, {0x9e, 0x1e, 0x07, 0x80}})},
      {Value(RawValue{3, big}), Value(RawValue{3, big})},  // more than the first 2048-byte read holds
      {Value(RawValue{4, {1, 2, 3, 4, 5, 6, 7, 8}}), Value(RawValue{4, {1, 2, 3, 4, 5, 6, 7, 8}})},
      {Value(RawValue{7, {'a', 0, 0, 0, 'b', 0, 0, 0, 0, 0}}), Value(RawValue{7, {'a', 0, 0, 0, 'b', 0, 0, 0, 0, 0}})},
      {Value(RawValue{11, {1, 0, 0, 0, 0, 0, 0, 0x80}}), Value(RawValue{11, {1, 0, 0, 0, 0, 0, 0, 0x80}})},
      {Value(RawValue{1, {'x', 0, 0, 0}}), Value("x")},
      {Value(RawValue{4, {7, 0, 0, 0}}), Value(std::uint32_t{7})},
  };
  const std::string path = at("Created\\On\\Write");
  for (const Case& c : cases) {
    ASSERT_TRUE(write_reg_value(p, Hive::hkcu, path, "v", c.written)) << value_type_name(c.written);
    EXPECT_EQ(read(path, "v"), Found(c.read_back)) << value_type_name(c.written);
  }
  EXPECT_EQ(write_reg_value(p, Hive::hkcu, path, "v", Value(RawValue{12, {1}})), fail("Unknown registry type 12"));
  EXPECT_EQ(read_hklm_string(p, "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion", "CurrentBuildNumber").has_value(),
            true);
}

TEST_F(Win32Registry, TextsAndAbsentValuesAndKeys) {
  const std::string path = at("Texts");
  ASSERT_TRUE(write_reg_value(p, Hive::hkcu, path, "Lines", Value(RawValue{7, {'a', 0, 0, 0, 'b', 0, 0, 0, 0, 0}})));
  ASSERT_TRUE(write_reg_value(p, Hive::hkcu, path, "Twice", Value(RawValue{1, {'a', 0, 0, 0, 0, 0}})));
  EXPECT_EQ(read(path, "Twice"), Found(Value("a"))) << "every trailing NUL goes";
  EXPECT_EQ(read(path, "absent"), Found());
  EXPECT_EQ(read(at("Absent"), "v"), Found());
  EXPECT_TRUE(reg_key_exists(p, Hive::hkcu, path));
  EXPECT_FALSE(reg_key_exists(p, Hive::hkcu, at("Absent")));
}

TEST_F(Win32Registry, DeletingValuesLeavesKeysAndMissingOnesCountAsDeleted) {
  const std::string path = at("Delete");
  ASSERT_TRUE(write_reg_value(p, Hive::hkcu, path, "v", Value(std::uint32_t{1})));
  EXPECT_TRUE(delete_reg_value(p, Hive::hkcu, path, "v"));
  EXPECT_EQ(read(path, "v"), Found());
  EXPECT_TRUE(reg_key_exists(p, Hive::hkcu, path));
  EXPECT_TRUE(delete_reg_value(p, Hive::hkcu, path, "v"));
  EXPECT_TRUE(delete_reg_value(p, Hive::hkcu, at("No\\Such\\Key"), "v"));
}

TEST_F(Win32Registry, WildcardsExpandOverTheRealTree) {
  // An adapter-like class key: numbered subkeys with and without an instance id, and
  // device-like keys two levels down.
  ASSERT_TRUE(write_reg_value(p, Hive::hkcu, at("Class\\0000"), "NetCfgInstanceId", Value("{A}")));
  ASSERT_TRUE(write_reg_value(p, Hive::hkcu, at("Class\\0001"), "DriverDesc", Value("old")));
  ASSERT_TRUE(write_reg_value(p, Hive::hkcu, at("Class\\0002"), "NetCfgInstanceId", Value("{B}")));
  ASSERT_TRUE(write_reg_value(p, Hive::hkcu, at("Class\\0002"), "*EEE", Value("1")));
  ASSERT_TRUE(write_reg_value(p, Hive::hkcu, at("Usb\\VID_B\\2\\Device Parameters"), "x", Value(std::uint32_t{1})));
  ASSERT_TRUE(write_reg_value(p, Hive::hkcu, at("Usb\\VID_A\\1\\Device Parameters"), "x", Value(std::uint32_t{1})));
  ASSERT_TRUE(write_reg_value(p, Hive::hkcu, at("Usb\\VID_A\\0"), "x", Value(std::uint32_t{1})));

  EXPECT_EQ(enum_subkeys(p, Hive::hkcu, at("Class")), (std::vector<std::string>{"0000", "0001", "0002"}));
  const std::vector<Op> ops{
      RegOp{Hive::hkcu, at("Class\\*"), "PnPCapabilities", Value(std::uint32_t{24}), false, "NetCfgInstanceId"},
      RegOp{Hive::hkcu, at("Class\\*"), "*EEE", Value("0"), true, std::nullopt},
      RegOp{Hive::hkcu, at("Usb\\*\\*\\Device Parameters"), "SelectiveSuspendEnabled", Value(std::uint32_t{0}), false,
            std::nullopt},
  };
  const std::vector<PlanStep> want{
      {RegTarget{Hive::hkcu, at("Class\\0000"), "PnPCapabilities"}, Value(std::uint32_t{24})},
      {RegTarget{Hive::hkcu, at("Class\\0002"), "PnPCapabilities"}, Value(std::uint32_t{24})},
      {RegTarget{Hive::hkcu, at("Class\\0002"), "*EEE"}, Value("0")},
      {RegTarget{Hive::hkcu, at("Usb\\VID_A\\1\\Device Parameters"), "SelectiveSuspendEnabled"}, Value(std::uint32_t{0})},
      {RegTarget{Hive::hkcu, at("Usb\\VID_B\\2\\Device Parameters"), "SelectiveSuspendEnabled"}, Value(std::uint32_t{0})},
  };
  EXPECT_EQ(plan_steps(p, ops), Result<std::vector<PlanStep>>(want));
}

}  // namespace
}  // namespace tt::tweaks
