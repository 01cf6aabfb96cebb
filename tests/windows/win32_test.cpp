#include <gtest/gtest.h>
#include <windows.h>

#include "support/fakes.hpp"
#include "tt/spec/data_folder.hpp"
#include "tt/text/paths.hpp"
#include "win_programs.hpp"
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

namespace tt::platform::windows {
namespace {

TEST(Win32Programs, RunsSystemProgramsByFullPathAndCapturesTheirOutput) {
  Win32Programs programs;
  const std::vector<std::string> args = {"/c", "echo", "two words", "&", "exit", "3"};
  const auto run = programs.run_system_program("cmd.exe", args);
  ASSERT_TRUE(run) << run.error();
  EXPECT_EQ(run->exit_code, 3u);
  EXPECT_NE(run->output.find("two words"), std::string::npos) << run->output;
  EXPECT_EQ(programs.run_system_program("tt-no-such-program.exe", {}).error(), static_cast<WinError>(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(programs.start_system_program("tt-no-such-program.exe").error(), static_cast<WinError>(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(programs.open_url("file:///C:/Windows/win.ini").error(), static_cast<WinError>(ERROR_INVALID_PARAMETER));
}

}  // namespace
}  // namespace tt::platform::windows
