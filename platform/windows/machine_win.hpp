#pragma once
// Machine readings through Win32: GetSystemTimes, GlobalMemoryStatusEx,
// GetTickCount64 and GetSystemInfo.

#include "tt/platform/machine.hpp"

namespace tt::platform::windows {

class Win32Machine final : public Machine {
 public:
  std::optional<SystemTimes> system_times() override;
  std::optional<MemoryStatus> memory_status() override;
  std::uint32_t processor_count() override;
  std::uint64_t tick_count_ms() override;
  void sleep_ms(std::uint32_t ms) override;
};

}  // namespace tt::platform::windows
