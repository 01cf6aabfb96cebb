// Child processes, PowerShell and power management through Win32. Wine runs the
// launcher for real; it has neither Windows PowerShell nor a working power API, so
// those tests say so and skip there.

#include <gtest/gtest.h>
#include <windows.h>
#include <shellapi.h>

#include "support/test_helper_path.hpp"
#include "support/wine.hpp"
#include "tt/platform/platform.hpp"
#include "tt/tweaks/power.hpp"
#include "tt/tweaks/script.hpp"
#include "wide.hpp"

namespace tt::platform::windows {
namespace {

class Win32LauncherTest : public ::testing::Test {
 protected:
  SysResult<ChildRun> run(std::vector<std::string> args, std::vector<EnvVar> env = {}) {
    return native->platform().processes.run_hidden(testing::test_helper_path(), args, env);
  }
  std::unique_ptr<NativePlatform> native = make_native_platform();
};

TEST_F(Win32LauncherTest, CapturesBothOutputsAndTheExitCode) {
  const auto done = run({"--out", "out 1 ", "--err", "err\n", "--out", "out \"2\"", "--exit", "7"});
  ASSERT_TRUE(done) << done.error();
  EXPECT_EQ(done->out, "out 1 out \"2\"");
  EXPECT_EQ(done->err, "err\n");
  EXPECT_EQ(done->exit_code, 7u);
}

TEST_F(Win32LauncherTest, StandardInputIsAnEmptyClosedPipeAndExtraVariablesReplaceInheritedOnes) {
  ASSERT_TRUE(::SetEnvironmentVariableW(L"tt_value", L"inherited"));
  ASSERT_TRUE(::SetEnvironmentVariableW(L"TT_TEST_INHERITED", L"kept"));
  const auto done = run({"--stdin-kind", "--stdin", "--out", "|", "--env", "TT_TEST_INHERITED", "--out", "|", "--env",
                         "TT_VALUE"},
                        {{"TT_VALUE", "3 \xC3\xA9"}});
  ASSERT_TRUE(done) << done.error();
  EXPECT_EQ(done->out, "pipe stdin:0|kept|3 \xC3\xA9");
  ::SetEnvironmentVariableW(L"tt_value", nullptr);
  ::SetEnvironmentVariableW(L"TT_TEST_INHERITED", nullptr);
}

TEST_F(Win32LauncherTest, AChattyChildFillingBothPipesDoesNotDeadlock) {
  const auto done = run({"--flood", "1048576"});
  ASSERT_TRUE(done) << done.error();
  EXPECT_EQ(done->out.size(), 1048576u);
  EXPECT_EQ(done->err.size(), 1048576u);
}

TEST_F(Win32LauncherTest, AMissingProgramOrFolderIsToldApart) {
  const std::string folder = testing::test_helper_path().substr(0, testing::test_helper_path().rfind('\\'));
  EXPECT_EQ(native->platform().processes.run_hidden(folder + "\\absent.exe", {}, {}).error(), err::file_not_found);
  EXPECT_EQ(native->platform().processes.run_hidden(folder + "\\absent\\absent.exe", {}, {}).error(),
            err::path_not_found);
}

TEST(WindowsCommandLine, CommandLineToArgvWReadsTheArgumentsBack) {
  const std::vector<std::string> args{"-Command", "", "two words", "say \"hi\"", "C:\\dir\\", "C:\\my dir\\",
                                      "a\\\\\"b", "tab\there", "\xC3\xA9"};
  int argc = 0;
  LPWSTR* argv = ::CommandLineToArgvW(wide(windows_command_line("C:\\Program Files\\x.exe", args)).c_str(), &argc);
  ASSERT_NE(argv, nullptr);
  ASSERT_EQ(argc, static_cast<int>(args.size() + 1));
  EXPECT_EQ(narrow(argv[0]), "C:\\Program Files\\x.exe");
  for (std::size_t i = 0; i < args.size(); ++i) EXPECT_EQ(narrow(argv[i + 1]), args[i]) << i;
  ::LocalFree(argv);
}

TEST(Win32PowerShell, RunsAScriptAndGivesItsTrimmedOutput) {
  if (testing::is_wine()) GTEST_SKIP() << "Wine has no Windows PowerShell to run";
  auto native = make_native_platform();
  EXPECT_EQ(tweaks::run_script(native->platform(), "Write-Output '  42  '"), Result<std::string>("42"));
  const EnvVar value[] = {{"TT_VALUE", "restored"}};
  EXPECT_EQ(tweaks::run_script(native->platform(), "Write-Output $env:TT_VALUE", value), Result<std::string>("restored"));
  EXPECT_EQ(tweaks::run_script(native->platform(), "[Console]::Error.WriteLine('# note'); throw 'Boom'").error().rfind(
                "Script exited with code 1: ", 0),
            0u);
}

TEST(Win32Power, ReadsTheActiveSchemesSleepTimeout) {
  if (testing::is_wine()) GTEST_SKIP() << "Wine's power management API is a stub";
  auto native = make_native_platform();
  const auto index = tweaks::read_power_index(native->platform(), "238c9fa8-0aad-41ed-83f4-97be242c8f20",
                                            "29f6c1db-86da-48c5-9fdb-f2b67b1f44da", true);
  EXPECT_TRUE(index) << index.error();
}

}  // namespace
}  // namespace tt::platform::windows
