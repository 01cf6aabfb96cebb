#include <gtest/gtest.h>

#include "support/seeded_pc.hpp"
#include "tt/tweaks/registry.hpp"
#include "tt/text/text.hpp"

namespace tt::tweaks {
namespace {

using platform::RegRoot;
namespace reg_type = platform::reg_type;
using Bytes = std::vector<std::uint8_t>;

constexpr std::string_view kTest = "Software\\TarnvikTest";
constexpr auto HKCU = RegRoot::current_user;

class RegistryAccess : public testing::SeededPc {
 protected:
  // Stores data as it is, whatever its type, the way another program could have.
  void store(std::string_view path, std::string_view name, std::uint32_t type, Bytes bytes) {
    auto key = registry.create_key(HKCU, text::to_utf16(path), kRegWriteAccess);
    ASSERT_TRUE(key);
    ASSERT_TRUE((*key)->set_value(text::to_utf16(name), type, bytes));
  }
  platform::RegData stored(std::string_view path, std::string_view name) {
    return (*registry.open_key(HKCU, text::to_utf16(path), kRegReadAccess))->query_value(text::to_utf16(name)).value();
  }
  Result<std::optional<Value>> read(std::string_view name) { return read_reg_value(p, Hive::hkcu, kTest, name); }
};

Result<std::optional<Value>> some(Value v) { return std::optional<Value>(std::move(v)); }

TEST_F(RegistryAccess, ReadingMapsEachTypeToAValue) {
  struct Case {
    std::uint32_t type;
    Bytes bytes;
    Result<std::optional<Value>> value;
  };
  const Case cases[] = {
      {reg_type::sz, {'o', 0, 'n', 0, 0, 0}, some("on")},
      {reg_type::sz, {'a', 0, 0, 0, 0, 0}, some("a")},  // two trailing NULs
      {reg_type::sz, {}, some("")},
      {reg_type::sz, {0, 0}, some("")},
      {reg_type::sz, {'a', 0, 'b'}, some("a")},        // an odd last byte
      {reg_type::sz, {0x00, 0xD8, 0, 0}, some("\xEF\xBF\xBD")},  // an unpaired surrogate
      {reg_type::dword, {1, 2, 3, 4}, some(std::uint32_t{0x04030201})},
      {reg_type::dword, {1, 2, 3, 4, 5, 6, 7, 8}, some(RawValue{4, {1, 2, 3, 4, 5, 6, 7, 8}})},
      {reg_type::qword, {1, 0, 0, 0, 0, 0, 0, 0}, some(RawValue{11, {1, 0, 0, 0, 0, 0, 0, 0}})},
      {reg_type::expand_sz, {'%', 0, 'a', 0, '%', 0, 0, 0}, some(RawValue{2, {'%', 0, 'a', 0, '%', 0, 0, 0}})},
      {reg_type::multi_sz, {'a', 0, 0, 0, 0, 0}, some(RawValue{7, {'a', 0, 0, 0, 0, 0}})},
      {reg_type::binary, {0xFF}, some(RawValue{3, {0xFF}})},
      {reg_type::none, {}, some(RawValue{0, {}})},
      {reg_type::resource_requirements_list, {1}, some(RawValue{10, {1}})},
      {12, {1}, fail("Reading v: The file type being saved or retrieved has been blocked. (os error 222)")},
      {0x1000, {}, fail("Reading v: The file type being saved or retrieved has been blocked. (os error 222)")},
  };
  for (const Case& c : cases) {
    store(kTest, "v", c.type, c.bytes);
    EXPECT_EQ(read("v"), c.value) << "type " << c.type << ", " << c.bytes.size() << " bytes";
  }
}

TEST_F(RegistryAccess, AbsentKeysAndValuesAreResultsAndOtherFailuresMessages) {
  store(kTest, "v", reg_type::dword, {1, 0, 0, 0});
  EXPECT_EQ(read_reg_value(p, Hive::hkcu, "Software\\Absent\\Key", "v"), Result<std::optional<Value>>());
  EXPECT_EQ(read("absent"), Result<std::optional<Value>>());
  EXPECT_EQ(read_reg_value(p, Hive::hkcu, "Software\\\\Empty", "v"),
            fail("Opening Software\\\\Empty: The specified path is invalid. (os error 161)"));

  registry.fail_value(HKCU, kTest, "v", 5);
  EXPECT_EQ(read("v"), fail("Reading v: Access is denied. (os error 5)"));
  registry.fail_open(HKCU, kTest, 5);
  EXPECT_EQ(read("v"), fail("Opening Software\\TarnvikTest: Access is denied. (os error 5)"));
}

TEST_F(RegistryAccess, WrittenValuesReadBackTheSame) {
  struct Case {
    Value written;
    platform::RegData data;
    Value read_back;
  };
  const Case cases[] = {
      {Value(std::uint32_t{0xFFFFFFFF}), {reg_type::dword, {0xFF, 0xFF, 0xFF, 0xFF}}, Value(std::uint32_t{0xFFFFFFFF})},
      {Value("0"), {reg_type::sz, {'0', 0, 0, 0}}, Value("0")},
      {Value("G\xC3\xA9"), {reg_type::sz, {'G', 0, 0xE9, 0, 0, 0}}, Value("G\xC3\xA9")},
      {Value(""), {reg_type::sz, {0, 0}}, Value("")},
      {Value(RawValue{3, {}}), {reg_type::binary, {}}, Value(RawValue{3, {}})},
      {Value(RawValue{7, {'a', 0, 0, 0, 'b', 0, 0, 0, 0, 0}}), {reg_type::multi_sz, {'a', 0, 0, 0, 'b', 0, 0, 0, 0, 0}},
       Value(RawValue{7, {'a', 0, 0, 0, 'b', 0, 0, 0, 0, 0}})},
      {Value(RawValue{11, {1, 2, 3, 4, 5, 6, 7, 8}}), {reg_type::qword, {1, 2, 3, 4, 5, 6, 7, 8}},
       Value(RawValue{11, {1, 2, 3, 4, 5, 6, 7, 8}})},
      {Value(RawValue{4, {1, 2, 3, 4, 5, 6, 7, 8}}), {reg_type::dword, {1, 2, 3, 4, 5, 6, 7, 8}},
       Value(RawValue{4, {1, 2, 3, 4, 5, 6, 7, 8}})},
      // The two that come back in another form.
      {Value(RawValue{1, {'x', 0, 0, 0}}), {reg_type::sz, {'x', 0, 0, 0}}, Value("x")},
      {Value(RawValue{4, {7, 0, 0, 0}}), {reg_type::dword, {7, 0, 0, 0}}, Value(std::uint32_t{7})},
  };
  const std::string path = "Software\\TarnvikTest\\Not\\There\\Yet";
  for (const Case& c : cases) {
    ASSERT_TRUE(write_reg_value(p, Hive::hkcu, path, "v", c.written)) << value_type_name(c.written);
    EXPECT_EQ(stored(path, "v"), c.data) << value_type_name(c.written);
    EXPECT_EQ(read_reg_value(p, Hive::hkcu, path, "v"), some(c.read_back)) << value_type_name(c.written);
  }
}

TEST_F(RegistryAccess, WriteFailuresNameTheirStep) {
  const std::string path = "Software\\TarnvikTest\\Typed";
  EXPECT_EQ(write_reg_value(p, Hive::hkcu, path, "v", Value(RawValue{12, {1}})), fail("Unknown registry type 12"));
  EXPECT_TRUE(reg_key_exists(p, Hive::hkcu, path)) << "the key was made before the type was refused";
  EXPECT_EQ(read_reg_value(p, Hive::hkcu, path, "v"), Result<std::optional<Value>>());

  registry.fail_value(HKCU, path, "v", 1021);
  EXPECT_EQ(write_reg_value(p, Hive::hkcu, path, "v", Value(std::uint32_t{1})), fail("Writing v: Unknown error (os error 1021)"));
  registry.fail_open(HKCU, path, 5);
  EXPECT_EQ(write_reg_value(p, Hive::hkcu, path, "v", Value(std::uint32_t{1})),
            fail("Opening Software\\TarnvikTest\\Typed: Access is denied. (os error 5)"));
}

TEST_F(RegistryAccess, DeletingWhatIsGoneSucceedsAndLeavesTheKey) {
  store(kTest, "v", reg_type::dword, {1, 0, 0, 0});
  EXPECT_TRUE(delete_reg_value(p, Hive::hkcu, kTest, "v"));
  EXPECT_EQ(read("v"), Result<std::optional<Value>>());
  EXPECT_TRUE(reg_key_exists(p, Hive::hkcu, kTest));
  EXPECT_TRUE(delete_reg_value(p, Hive::hkcu, kTest, "v")) << "already gone";
  EXPECT_TRUE(delete_reg_value(p, Hive::hkcu, "Software\\No\\Such\\Path", "v"));

  store(kTest, "w", reg_type::dword, {1, 0, 0, 0});
  registry.fail_value(HKCU, kTest, "w", 5);
  EXPECT_EQ(delete_reg_value(p, Hive::hkcu, kTest, "w"), fail("Deleting w: Access is denied. (os error 5)"));
  registry.fail_open(HKCU, kTest, 5);
  EXPECT_EQ(delete_reg_value(p, Hive::hkcu, kTest, "w"),
            fail("Opening Software\\TarnvikTest: Access is denied. (os error 5)"));
}

TEST_F(RegistryAccess, SubkeysComeInRegistryOrderWithoutTheOnesThatFail) {
  for (const char* name : {"b", "A", "c", "d"}) store(std::string(kTest) + "\\" + name, "", reg_type::none, {});
  auto key = registry.create_key(HKCU, u"Software\\TarnvikTest\\x\xD800", kRegWriteAccess);  // not valid UTF-16
  ASSERT_TRUE(key);
  EXPECT_EQ(enum_subkeys(p, Hive::hkcu, kTest), (std::vector<std::string>{"A", "b", "c", "d"}));

  registry.fail_enum(HKCU, kTest, 1, 1450);
  EXPECT_EQ(enum_subkeys(p, Hive::hkcu, kTest), (std::vector<std::string>{"A", "c", "d"}));
  registry.fail_enum(HKCU, kTest, 2, 1018);  // the key was deleted meanwhile: nothing more comes
  EXPECT_EQ(enum_subkeys(p, Hive::hkcu, kTest), (std::vector<std::string>{"A"}));

  EXPECT_TRUE(enum_subkeys(p, Hive::hkcu, "Software\\Absent").empty());
  registry.fail_open(HKCU, kTest, 5);
  EXPECT_TRUE(enum_subkeys(p, Hive::hkcu, kTest).empty());
}

TEST_F(RegistryAccess, AKeyFailingEveryIndexEndsItsList) {
  store(std::string(kTest) + "\\only", "", reg_type::none, {});
  for (std::uint32_t i = 0; i < 1000; ++i) registry.fail_enum(HKCU, kTest, i, 1450);
  EXPECT_TRUE(enum_subkeys(p, Hive::hkcu, kTest).empty());
}

TEST_F(RegistryAccess, AKeyExistsOnlyWhenItOpensForReading) {
  EXPECT_TRUE(reg_key_exists(p, Hive::hklm, "SOFTWARE\\Microsoft\\Cryptography"));
  EXPECT_TRUE(reg_key_exists(p, Hive::hklm, ""));
  EXPECT_FALSE(reg_key_exists(p, Hive::hklm, "SOFTWARE\\Absent"));
  EXPECT_FALSE(reg_key_exists(
      p, Hive::hklm, "SYSTEM\\CurrentControlSet\\Control\\Class\\{4d36e972-e325-11ce-bfc1-08002be10318}\\Properties"));
}

TEST_F(RegistryAccess, PlainTextsUnderTheLocalMachine) {
  EXPECT_EQ(read_hklm_string(p, "SOFTWARE\\Microsoft\\Cryptography", "MachineGuid"),
            "5c8e2f4a-9b1d-4e37-a6c2-8f0d3b7e1a95");
  EXPECT_EQ(read_hklm_sz(p, "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion", "CurrentBuildNumber"), "22631");

  const std::string_view mm = "SYSTEM\\CurrentControlSet\\Control\\Session Manager\\Memory Management";
  const std::string_view tcpip = "SYSTEM\\CurrentControlSet\\Services\\Tcpip\\Parameters";
  const std::string_view svc = "SYSTEM\\CurrentControlSet\\Services\\DiagTrack";
  struct Case {
    std::string_view path, name;
    std::optional<std::string> string, sz;
  };
  const Case cases[] = {
      {mm, "PagingFiles", "?:\\pagefile.sys", std::nullopt},                      // REG_MULTI_SZ, one string
      {"SYSTEM\\CurrentControlSet\\Control\\Session Manager", "BootExecute", "autocheck autochk *", std::nullopt},
      {svc, "ImagePath", "%SystemRoot%\\System32\\svchost.exe -k utcsvc -p", std::nullopt},  // not expanded
      {tcpip, "Hostname", "GAMING-PC", "GAMING-PC"},
      {tcpip, "Domain", "", ""},
      {svc, "Start", std::nullopt, std::nullopt},                                 // REG_DWORD
      {tcpip, "Absent", std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(read_hklm_string(p, c.path, c.name), c.string) << c.name;
    EXPECT_EQ(read_hklm_sz(p, c.path, c.name), c.sz) << c.name;
  }
  auto key = registry.create_key(RegRoot::local_machine, u"SOFTWARE\\TarnvikTest", kRegWriteAccess);
  ASSERT_TRUE((*key)->set_value(u"Lines", reg_type::multi_sz, Bytes{'a', 0, 0, 0, 'b', 0, 0, 0, 0, 0}));
  EXPECT_EQ(read_hklm_string(p, "SOFTWARE\\TarnvikTest", "Lines"), "a\nb");
  registry.fail_value(RegRoot::local_machine, "SOFTWARE\\TarnvikTest", "Lines", 5);
  EXPECT_EQ(read_hklm_string(p, "SOFTWARE\\TarnvikTest", "Lines"), std::nullopt);
}

}  // namespace
}  // namespace tt::tweaks
