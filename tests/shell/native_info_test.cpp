#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "support/test_platform.hpp"
#include "tt/shell/native_info.hpp"
#include "tt/text/text.hpp"
#include "tt/tweaks/catalogue.hpp"
#include "tt/tweaks/data_folder.hpp"

namespace tt::shell {
namespace {

MachineFacts facts(std::optional<std::string> guid, std::optional<std::string> build = std::nullopt) {
  return {[guid] { return guid; }, [build] { return build; }};
}

TEST(NativeInfo, WindowsGenerationFromTheBuildNumber) {
  struct Case {
    std::optional<std::string> build;
    std::string os;
  };
  const Case cases[] = {
      {"22000", "Windows 11"},       {"21999", "Windows 10"},  {" 22631 ", "Windows 11"},
      {"+22000", "Windows 11"},      {"\xC2\xA0" "22000\t", "Windows 11"}, {"22000a", "Windows 10"},
      {"4294967296", "Windows 10"},  {"4294967295", "Windows 11"}, {"-1", "Windows 10"},
      {"+", "Windows 10"},           {"", "Windows 10"},       {"++22000", "Windows 10"},
      {"22 000", "Windows 10"},      {std::nullopt, "Windows 10"},
  };
  for (const auto& c : cases) EXPECT_EQ(windows_generation(c.build), c.os) << c.build.value_or("(absent)");
}

TEST(NativeInfo, DeviceIdentityFromTheMachineIdentifier) {
  testing::TestPlatform tp;
  const platform::Crypto& crypto = tp.platform.crypto;
  const std::string guid = "3F9C2A6E-8D41-4B7A-9E05-6C1D2F8A4B93";
  const auto id = device_id("free", facts(guid), crypto);
  // sha256("nolvo-tweaks:free:3f9c2a6e-8d41-4b7a-9e05-6c1d2f8a4b93")
  EXPECT_EQ(id, "36fd4dde9b74518c8070cd45c7ed7126477c138ec4efab6d153a35a6fb8ab267");
  EXPECT_EQ(device_id("free", facts(text::ascii_lower(guid)), crypto), id);
  EXPECT_NE(device_id("pro", facts(guid), crypto), id);
  EXPECT_EQ(device_id("free", facts(std::string(31, 'A')), crypto).error(), "Could not identify this PC");
  const auto from_32 = device_id("free", facts(std::string(32, 'A')), crypto);
  ASSERT_TRUE(from_32);
  EXPECT_EQ(from_32->size(), 64u);
  EXPECT_EQ(from_32->find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(device_id("free", facts(std::nullopt), crypto).error(), "Could not identify this PC");
  EXPECT_EQ(app_identity_json("ab"), R"({"app":"free","version":"1.4.0","device":"ab"})");
}

class NativeInfoReport : public ::testing::Test {
 protected:
  Result<NativeInfo> collect() {
    return collect_native_info(store, tp.platform, facts("x", "19045"));
  }
  void write_backup(std::string_view text) {
    ASSERT_TRUE(tp.platform.files.create_directories(store.path.parent_path()));
    ASSERT_TRUE(tp.platform.files.write_file(store.path, text));
  }

  testing::TestPlatform tp;
  tweaks::BackupStore store{tweaks::data_dir(tp.platform) / "backup.json"};
};

TEST_F(NativeInfoReport, CountsTheCatalogueWithoutABackupFile) {
  tp.elevation.set(false);
  const auto info = collect();
  ASSERT_TRUE(info) << info.error();
  EXPECT_EQ(info->tweak_count, 128u);
  EXPECT_EQ(info->supported.size(), 95u);
  std::vector<std::string> supported;
  for (const auto& t : tweaks::init_builtin_spec().tweaks) {
    if (!t.unsupported) supported.push_back(t.id);
  }
  EXPECT_EQ(info->supported, supported);
  EXPECT_TRUE(info->backed_up.empty());
  EXPECT_FALSE(info->elevated);
  EXPECT_EQ(info->os, "Windows 10");
  EXPECT_FALSE(std::filesystem::exists(store.path.parent_path()));  // nothing created
  const std::string json = write_native_info_json(*info);
  EXPECT_TRUE(json.starts_with(
      R"({"version":"1.4.0","elevated":false,"tweakCount":128,"backedUp":[],"platform":"windows","arch":"x86_64","os":"Windows 10","supported":[")"))
      << json;
}

TEST_F(NativeInfoReport, BackedUpTweaksComeNewestFirst) {
  const std::string saved = R"({"target":{"kind":"script","key":"k"},"original":null,"seq":%,"savedAt":1})";
  const auto entry = [&](int seq) {
    std::string s = saved;
    return s.replace(s.find('%'), 1, std::to_string(seq));
  };
  write_backup(R"({"version":2,"nextSeq":13,"tweaks":{"b":[)" + entry(3) + "," + entry(12) + R"(],"a":[)" +
               entry(7) + R"(],"c":[],"d":[)" + entry(7) + "]}}");
  const auto info = collect();
  ASSERT_TRUE(info) << info.error();
  EXPECT_EQ(info->backed_up, (std::vector<std::string>{"b", "a", "d", "c"}));
}

TEST_F(NativeInfoReport, AnUnreadableBackupFileGivesNoReport) {
  for (const std::string text : {"", "  \n", "[1]", R"({"tweaks":{"a":[{"seq":1}]}})"}) {
    SCOPED_TRACE(::testing::PrintToString(text));
    write_backup(text);
    const auto info = collect();
    ASSERT_FALSE(info);
    EXPECT_TRUE(info.error().starts_with("Backup file is unreadable (")) << info.error();
    EXPECT_TRUE(info.error().ends_with(". It was left untouched at " + text::path_to_utf8(store.path)))
        << info.error();
    EXPECT_EQ(tp.platform.files.read_file(store.path).value(), text);
  }
}

TEST_F(NativeInfoReport, WaitsForTheBackupLock) {
  std::unique_lock held(store.lock);
  std::atomic<bool> done = false;
  std::thread reader([&] {
    (void)collect();
    done = true;
  });
  EXPECT_FALSE(done);  // cannot finish while the lock is held
  held.unlock();
  reader.join();
  EXPECT_TRUE(done);
}

}  // namespace
}  // namespace tt::shell
