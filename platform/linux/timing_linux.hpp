#pragma once
// Real timing on Linux: the monotonic clock, clock_nanosleep as the wait timer (with
// the thread's timer slack cut to 1 ns so wake-ups are not batched), and best-effort
// thread tuning. Linux has no timer-resolution setting, so those calls do nothing.

#include "tt/platform/timing.hpp"

namespace tt::platform::linux_backend {

class LinuxTiming final : public Timing {
 public:
  std::chrono::nanoseconds now() const noexcept override;
  std::unique_ptr<WaitTimer> create_wait_timer() noexcept override;
  void relax() noexcept override;
  void yield() noexcept override;
  void sleep(std::chrono::nanoseconds duration) noexcept override;
  void begin_fine_resolution() noexcept override {}
  void end_fine_resolution() noexcept override {}
};

class LinuxThreadTuning final : public ThreadTuning {
 public:
  // The highest fair-share priority, where the system allows it.
  void raise_to_time_critical() noexcept override;
  // Linux has no multimedia class scheduler.
  void join_games_task() noexcept override {}
  // Linux keeps 15 bytes of a thread's name.
  void name_current_thread(const char* name) noexcept override;
};

}  // namespace tt::platform::linux_backend
