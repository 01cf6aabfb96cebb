#include <gtest/gtest.h>

#include "tt/platform/system_errors.hpp"

namespace tt::platform {
namespace {

class OneText final : public SystemErrors {
 public:
  std::string message(WinError) const override { return "Access is denied."; }
};

TEST(OsErrorText, NamesTheSystemMessageAndTheDecimalCode) {
  EXPECT_EQ(os_error_text(OneText{}, 5), "Access is denied. (os error 5)");
  EXPECT_EQ(os_error_text(OneText{}, 0xC0000005u), "Access is denied. (os error 3221225477)");
}

TEST(WindowsErrorTexts, GiveTheTextsWindowsGives) {
  const WindowsErrorTexts texts;
  struct Case {
    WinError code;
    std::string text;
  };
  const Case cases[] = {
      {2, "The system cannot find the file specified. (os error 2)"},
      {3, "The system cannot find the path specified. (os error 3)"},
      {5, "Access is denied. (os error 5)"},
      // The codes the stand-ins give of their own: a registry path with an empty
      // component, and a program file that cannot be run.
      {161, "The specified path is invalid. (os error 161)"},
      {193, "%1 is not a valid Win32 application. (os error 193)"},
      {4242, "Unknown error (os error 4242)"},
  };
  for (const Case& c : cases) EXPECT_EQ(os_error_text(texts, c.code), c.text);
}

}  // namespace
}  // namespace tt::platform
