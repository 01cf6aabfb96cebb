#include <gtest/gtest.h>
#include <windows.h>

#include "support/fakes.hpp"
#include "tt/spec/data_folder.hpp"
#include "tt/text/paths.hpp"
#include "win_system.hpp"

namespace tt::platform::windows {
namespace {

TEST(Win32Environment, TellsUnsetFromEmptyAndReadsUnicode) {
  ASSERT_TRUE(::SetEnvironmentVariableW(L"TT_TEST_VALUE", L"C:\\Program Data \u00e9"));
  ASSERT_TRUE(::SetEnvironmentVariableW(L"TT_TEST_EMPTY", L""));
  const Win32Environment env;
  EXPECT_EQ(env.get("TT_TEST_VALUE"), "C:\\Program Data \xC3\xA9");
  EXPECT_EQ(env.get("TT_TEST_EMPTY"), "");
  EXPECT_EQ(env.get("TT_TEST_NEVER_SET"), std::nullopt);
  const wchar_t lone[] = {L'a', static_cast<wchar_t>(0xD800), 0};
  ASSERT_TRUE(::SetEnvironmentVariableW(L"TT_TEST_LONE", lone));
  EXPECT_EQ(env.get("TT_TEST_LONE"), std::nullopt);
}

TEST(DataDir, FallsBackToTheWindowsProgramDataFolder) {
  testing::FakeEnvironment env;
  EXPECT_EQ(text::path_to_utf8(spec::data_dir(env, std::filesystem::path(L"C:\\ProgramData"))),
            "C:\\ProgramData\\TarnvikTweaks");
  env.set("ProgramData", "D:\\Data");
  EXPECT_EQ(text::path_to_utf8(spec::data_dir(env, std::filesystem::path(L"C:\\ProgramData"))),
            "D:\\Data\\TarnvikTweaks");
}

}  // namespace
}  // namespace tt::platform::windows
