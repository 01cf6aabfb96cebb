#pragma once
// Machine-wide readings: processor times and count, physical memory, the time since
// the system started, and the wait the tools measure over.

#include <cstdint>
#include <optional>

namespace tt::platform {

// GetSystemTimes: all processors together, in 100-nanosecond units. Kernel time
// includes idle time, as Windows counts it.
struct SystemTimes {
  std::uint64_t idle = 0;
  std::uint64_t kernel = 0;
  std::uint64_t user = 0;
};

// GlobalMemoryStatusEx: physical memory and the load (0 to 100) Windows reports.
struct MemoryStatus {
  std::uint64_t total = 0;
  std::uint64_t available = 0;
  std::uint32_t load = 0;
};

class Machine {
 public:
  virtual ~Machine() = default;
  virtual std::optional<SystemTimes> system_times() = 0;
  virtual std::optional<MemoryStatus> memory_status() = 0;
  // The number of logical processors (0 when unknown).
  virtual std::uint32_t processor_count() = 0;
  // Milliseconds since the system started (GetTickCount64); never goes back.
  virtual std::uint64_t tick_count_ms() = 0;
  // Blocks the calling thread for `ms` milliseconds.
  virtual void sleep_ms(std::uint32_t ms) = 0;
};

}  // namespace tt::platform
