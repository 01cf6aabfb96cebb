#pragma once
// Windows input for the macro engine: SendInput with one record at a time, and the
// layout's scan codes.

#include "tt/platform/input.hpp"

namespace tt::platform::windows {

class Win32Input final : public Input {
 public:
  std::uint32_t send(const InputRecord& record) noexcept override;
  std::uint32_t vk_to_scan_code_ex(std::uint32_t vk) noexcept override;
};

}  // namespace tt::platform::windows
