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
  EXPECT_EQ(os_error_text(texts, 2), "The system cannot find the file specified. (os error 2)");
  EXPECT_EQ(os_error_text(texts, 3), "The system cannot find the path specified. (os error 3)");
  EXPECT_EQ(os_error_text(texts, 5), "Access is denied. (os error 5)");
  EXPECT_EQ(os_error_text(texts, 4242), "Unknown error (os error 4242)");
}

}  // namespace
}  // namespace tt::platform
