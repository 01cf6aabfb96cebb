#pragma once
// Windows' own texts for its error codes, in the language of the PC.

#include "tt/platform/system_errors.hpp"

namespace tt::platform::windows {

class Win32SystemErrors final : public SystemErrors {
 public:
  std::string message(WinError code) const override;
};

}  // namespace tt::platform::windows
