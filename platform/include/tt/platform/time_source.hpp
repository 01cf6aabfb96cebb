#pragma once
// The two clocks of timed work: a monotonic one for deadlines, and the wall clock, in
// Windows file-time units for the age of files and in whole seconds for the times the
// program records.

#include <chrono>
#include <cstdint>

namespace tt::platform {

class TimeSource {
 public:
  virtual ~TimeSource() = default;
  virtual std::chrono::steady_clock::time_point monotonic_now() const = 0;
  // 100 ns units since 1601-01-01 00:00 UTC, as GetSystemTimeAsFileTime gives it.
  virtual std::uint64_t file_time_now() const = 0;
  // Whole seconds since 1970-01-01 00:00 UTC, 0 when the clock reads earlier.
  virtual std::uint64_t unix_seconds() const = 0;
};

// Windows file time of a point on the wall clock (0 before 1601).
std::uint64_t file_time_from(std::chrono::system_clock::time_point t);

// The real clocks, the same on every system.
class SystemTimeSource final : public TimeSource {
 public:
  std::chrono::steady_clock::time_point monotonic_now() const override;
  std::uint64_t file_time_now() const override;
  std::uint64_t unix_seconds() const override;
};

}  // namespace tt::platform
