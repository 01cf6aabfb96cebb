#pragma once
// The desktop's top-level windows through Win32: EnumWindows, and PostMessageW with
// WM_CLOSE.

#include "tt/platform/top_windows.hpp"

namespace tt::platform::windows {

class Win32TopWindows final : public TopWindows {
 public:
  bool enumerate(const std::function<void(const TopWindow&)>& visit) override;
  bool request_close(std::uint64_t handle) override;
};

}  // namespace tt::platform::windows
