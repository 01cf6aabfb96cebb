#include <gtest/gtest.h>

#include "tt/platform/processes.hpp"

namespace tt::platform {
namespace {

TEST(WindowsCommandLine, QuotesEachArgumentTheWayTheRuntimeReadsItBack) {
  struct Case {
    std::string arg;
    std::string quoted;
  };
  const Case cases[] = {
      {"-NoLogo", "-NoLogo"},
      {"", R"("")"},
      {"two words", R"("two words")"},
      {"tab\there", "\"tab\there\""},
      {"line\nbreak", "\"line\nbreak\""},
      {R"(say "hi")", R"("say \"hi\"")"},
      {R"(C:\dir\)", R"(C:\dir\)"},                  // no blank: backslashes stay as they are
      {R"(C:\my dir\)", R"("C:\my dir\\")"},         // a trailing backslash before the closing quote doubles
      {R"(C:\my dir\\)", R"("C:\my dir\\\\")"},
      {R"(a\"b)", R"("a\\\"b")"},                    // backslashes before a quote double, plus its escape
      {R"(a\\"b)", R"("a\\\\\"b")"},
      {R"(a\b c)", R"("a\b c")"},                    // backslashes elsewhere stay single
      {"$ErrorActionPreference='Stop';Get-Date", "$ErrorActionPreference='Stop';Get-Date"},
      {"Write-Output 'a b'", R"("Write-Output 'a b'")"},
  };
  for (const auto& c : cases) {
    const std::vector<std::string> args{c.arg};
    EXPECT_EQ(windows_command_line(R"(C:\Windows\p.exe)", args), R"("C:\Windows\p.exe" )" + c.quoted) << c.arg;
  }
}

TEST(WindowsCommandLine, ProgramAloneAndArgumentsInOrder) {
  EXPECT_EQ(windows_command_line(R"(C:\Program Files\x.exe)", {}), R"("C:\Program Files\x.exe")");
  const std::vector<std::string> args{"-a", "b c", ""};
  EXPECT_EQ(windows_command_line("x.exe", args), R"("x.exe" -a "b c" "")");
}

TEST(MergeEnvironment, ExtraVariablesReplaceByNameIgnoringCaseOrComeLast) {
  const std::vector<EnvVar> inherited{{"Path", "C:\\Windows"}, {"tt_value", "old"}, {"TEMP", "C:\\Temp"}};
  const std::vector<EnvVar> extra{{"TT_VALUE", "2"}, {"NEW", "x"}};
  const std::vector<EnvVar> expected{
      {"Path", "C:\\Windows"}, {"tt_value", "2"}, {"TEMP", "C:\\Temp"}, {"NEW", "x"}};
  EXPECT_EQ(merge_environment(inherited, extra), expected);
  EXPECT_EQ(merge_environment(inherited, {}), inherited);
}

}  // namespace
}  // namespace tt::platform
