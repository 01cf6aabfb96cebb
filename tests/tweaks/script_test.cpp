#include <gtest/gtest.h>

#include "support/test_platform.hpp"
#include "tt/tweaks/script.hpp"

namespace tt::tweaks {
namespace {

using platform::ChildRun;

TEST(RunScript, StartsWindowsPowerShellByItsFullPathWithTheFixedArguments) {
  testing::TestPlatform pc;
  pc.env.set("SystemRoot", "D:\\WINDOWS");
  ASSERT_TRUE(run_script(pc.get(), "Get-Thing"));
  pc.env.unset("SystemRoot");
  const platform::EnvVar value[] = {{"TT_VALUE", "old state"}};
  ASSERT_TRUE(run_script(pc.get(), "Set-Thing $env:TT_VALUE", value));

  const auto calls = pc.launcher.calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].program, "D:\\WINDOWS\\System32\\WindowsPowerShell\\v1.0\\powershell.exe");
  EXPECT_EQ(calls[0].args, (std::vector<std::string>{
                               "-NoLogo", "-NoProfile", "-NonInteractive", "-Command",
                               "$ErrorActionPreference='Stop';$ProgressPreference='SilentlyContinue';Get-Thing"}));
  EXPECT_TRUE(calls[0].env.empty());
  EXPECT_EQ(calls[1].program, "C:\\Windows\\System32\\WindowsPowerShell\\v1.0\\powershell.exe");
  EXPECT_EQ(calls[1].env, (std::vector<platform::EnvVar>{{"TT_VALUE", "old state"}}));
}

TEST(RunScript, OutcomesAndTheirMessages) {
  struct Case {
    const char* what;
    platform::SysResult<ChildRun> child;
    Result<std::string> result;
  };
  const Case cases[] = {
      {"output is trimmed", ChildRun{0, "  word\r\n", ""}, "word"},
      {"Unicode blanks trim too", ChildRun{0, "\xC2\xA0" "a b" "\xE3\x80\x80\n", ""}, "a b"},
      {"invalid UTF-8 becomes U+FFFD", ChildRun{0, "x\xFF", ""}, "x\xEF\xBF\xBD"},
      {"error output is ignored on success", ChildRun{0, "ok", "WARNING: noise"}, "ok"},
      {"empty output is a success", ChildRun{0, "", ""}, ""},
      {"the first line of error output", ChildRun{1, "discarded", "Boom\r\nsecond line\n"},
       fail("Script exited with code 1: Boom")},
      {"blank and comment lines are skipped", ChildRun{1, "", "# at line 1\n   \n\t# note\n  The real problem  \r\n"},
       fail("Script exited with code 1: The real problem")},
      {"nothing written", ChildRun{3, "", ""}, fail("Script exited with code 3: no details")},
      {"only comments and blanks", ChildRun{3, "", "#a\r\n\r\n  #b"}, fail("Script exited with code 3: no details")},
      {"a status code is signed", ChildRun{0xC0000005, "", "crash"},
       fail("Script exited with code -1073741819: crash")},
      {"error output is decoded leniently", ChildRun{2, "", "bad \xFF byte"},
       fail("Script exited with code 2: bad \xEF\xBF\xBD byte")},
      {"no PowerShell", platform::sys_fail(2),
       fail("Couldn't start PowerShell: The system cannot find the file specified. (os error 2)")},
  };
  for (const Case& c : cases) {
    testing::TestPlatform pc;
    pc.launcher.answer("Get-Thing", c.child);
    EXPECT_EQ(run_script(pc.get(), "Get-Thing"), c.result) << c.what;
  }
}

}  // namespace
}  // namespace tt::tweaks
