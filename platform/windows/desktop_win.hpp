#pragma once
// The desktop through Win32: the Yes/No box and whether the process runs elevated.

#include "tt/platform/desktop.hpp"

namespace tt::platform::windows {

class Win32MessageBoxes final : public MessageBoxes {
 public:
  int show(std::string_view text, std::string_view caption, std::uint32_t style) override;
};

class Win32Elevation final : public Elevation {
 public:
  bool is_user_an_admin() const override;
};

}  // namespace tt::platform::windows
