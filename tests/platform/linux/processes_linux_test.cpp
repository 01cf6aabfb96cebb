#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>

#include "processes_linux.hpp"
#include "support/test_helper_path.hpp"
#include "support/test_platform.hpp"
#include "tt/tweaks/script.hpp"

namespace tt::platform::linux_backend {
namespace {

class PosixLauncherTest : public ::testing::Test {
 protected:
  SysResult<ChildRun> run(std::vector<std::string> args, std::vector<EnvVar> env = {}) {
    return launcher.run_hidden(testing::test_helper_path(), args, env);
  }
  PosixLauncher launcher;
};

TEST_F(PosixLauncherTest, CapturesBothOutputsAndTheExitCode) {
  const auto done = run({"--out", "out 1 ", "--err", "err\n", "--out", "out 2", "--exit", "7"});
  ASSERT_TRUE(done);
  EXPECT_EQ(done->out, "out 1 out 2");
  EXPECT_EQ(done->err, "err\n");
  EXPECT_EQ(done->exit_code, 7u);
}

// From a pipe of the child's own, closed at once: /dev/null is not a device on every
// machine (in some containers it is an ordinary file that anyone may have written to).
TEST_F(PosixLauncherTest, StandardInputIsAnEmptyClosedPipe) {
  EXPECT_EQ(run({"--stdin-kind", "--stdin"})->out, "pipe stdin:0");
}

TEST_F(PosixLauncherTest, ExtraVariablesJoinTheInheritedEnvironment) {
  ::setenv("TT_TEST_INHERITED", "kept", 1);
  ::setenv("TT_VALUE", "inherited", 1);
  const auto done = run({"--env", "TT_TEST_INHERITED", "--out", "|", "--env", "TT_VALUE"}, {{"TT_VALUE", "3 \xC3\xA9"}});
  EXPECT_EQ(done->out, "kept|3 \xC3\xA9");
  ::unsetenv("TT_VALUE");
  ::unsetenv("TT_TEST_INHERITED");
}

TEST_F(PosixLauncherTest, AChattyChildFillingBothPipesDoesNotDeadlock) {
  const auto done = run({"--flood", "1048576"});
  ASSERT_TRUE(done);
  EXPECT_EQ(done->out.size(), 1048576u);
  EXPECT_EQ(done->err.size(), 1048576u);
}

TEST_F(PosixLauncherTest, ASignalEndsWithTheCodeWindowsWouldGive) {
  EXPECT_EQ(run({"--abort"})->exit_code, 3u);
  EXPECT_EQ(windows_exit_code(SIGSEGV), 0xC0000005u);  // a raw wait status for "killed by SIGSEGV"
}

TEST_F(PosixLauncherTest, AMissingProgramFailsAsOnWindows) {
  EXPECT_EQ(launcher.run_hidden(R"(C:\Windows\System32\WindowsPowerShell\v1.0\powershell.exe)", {}, {}).error(),
            err::file_not_found);
  EXPECT_EQ(launcher.run_hidden("/nonexistent/tt-program", {}, {}).error(), err::file_not_found);
}

TEST_F(PosixLauncherTest, ThereIsNoPowerShellHereSoScriptsCannotStart) {
  testing::TestPlatform pc({nullptr, nullptr, nullptr, &launcher});
  EXPECT_EQ(tweaks::run_script(pc.get(), "Get-Date"),
            fail("Couldn't start PowerShell: The system cannot find the file specified. (os error 2)"));
}

}  // namespace
}  // namespace tt::platform::linux_backend
