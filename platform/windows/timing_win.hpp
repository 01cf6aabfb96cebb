#pragma once
// Windows timing for the macro engine: the performance counter, high-resolution
// waitable timers, the system timer resolution, and the priority and scheduler class
// of a time-critical thread.

#include "tt/platform/timing.hpp"

namespace tt::platform::windows {

class Win32Timing final : public Timing {
 public:
  Win32Timing();
  std::chrono::nanoseconds now() const noexcept override;
  // A high-resolution waitable timer (Windows 10 1803 and later); null where the
  // system cannot make one, and the waits then sleep instead.
  std::unique_ptr<WaitTimer> create_wait_timer() noexcept override;
  void relax() noexcept override;
  void yield() noexcept override;
  void sleep(std::chrono::nanoseconds duration) noexcept override;
  void begin_fine_resolution() noexcept override;
  void end_fine_resolution() noexcept override;

 private:
  long long frequency_ = 1;
};

// The waitable timer of create_wait_timer on a timer handle that the caller hands over
// and the timer then owns (tests hand it handles whose waits fail).
std::unique_ptr<WaitTimer> adopt_wait_timer(void* timer) noexcept;

class Win32ThreadTuning final : public ThreadTuning {
 public:
  void raise_to_time_critical() noexcept override;
  // AvSetMmThreadCharacteristicsW and SetThreadDescription are looked up when first
  // used: avrt.dll may be missing, and thread descriptions came with Windows 10 1607.
  void join_games_task() noexcept override;
  void name_current_thread(const char* name) noexcept override;
};

}  // namespace tt::platform::windows
