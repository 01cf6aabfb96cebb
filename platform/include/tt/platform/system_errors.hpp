#pragma once
#include <string>

#include "tt/platform/win_error.hpp"

namespace tt::platform {

// The system's own description of an error code, as FormatMessageW gives it, without
// the trailing line break.
class SystemErrors {
 public:
  virtual ~SystemErrors() = default;
  virtual std::string message(WinError code) const = 0;
};

// The English texts Windows gives for the error codes the program can meet, for
// systems that have no such texts of their own (and for tests); "Unknown error" for
// any other code.
class WindowsErrorTexts final : public SystemErrors {
 public:
  std::string message(WinError code) const override;
};

// "{message} (os error {code})": how a failed system call is named inside a message.
std::string os_error_text(const SystemErrors& errors, WinError code);

// "{message} (0x8007XXXX)": the same error named the way COM names it, as an HRESULT
// of the Win32 facility (HRESULT_FROM_WIN32) in eight upper-case hexadecimal digits.
std::string hresult_error_text(const SystemErrors& errors, WinError code);

}  // namespace tt::platform
