#pragma once
// The machine readings of Linux in Windows' shapes: processor times in 100-nanosecond
// units, memory in bytes, the time since the system started in milliseconds.

#include "tt/platform/machine.hpp"

namespace tt::platform::linux_backend {

// /proc/stat, /proc/meminfo, the boot-time clock and the online processor count.
class ProcMachine final : public Machine {
 public:
  std::optional<SystemTimes> system_times() override;
  std::optional<MemoryStatus> memory_status() override;
  std::uint32_t processor_count() override;
  std::uint64_t tick_count_ms() override;
  void sleep_ms(std::uint32_t ms) override;
};

}  // namespace tt::platform::linux_backend
