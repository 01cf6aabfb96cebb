#pragma once
// Precise timing for the macro workers: the monotonic clock, a per-thread
// high-resolution waitable timer, and the ways a thread gives up the processor.

#include <chrono>
#include <cstdint>
#include <memory>
#include <ratio>

namespace tt::platform {

// Waitable-timer due times are counted in units of 100 ns.
using TimerTicks = std::chrono::duration<std::int64_t, std::ratio<1, 10'000'000>>;

// One waitable timer, used by the thread that created it only.
class WaitTimer {
 public:
  virtual ~WaitTimer() = default;
  // Sets the timer to fire once after `due` (at least one tick) and waits for it.
  // False when the timer could not be set or waited on: the time has not passed then,
  // and the caller waits another way.
  virtual bool wait(TimerTicks due) noexcept = 0;
};

class Timing {
 public:
  virtual ~Timing() = default;
  // The monotonic clock, from an arbitrary fixed start.
  virtual std::chrono::nanoseconds now() const noexcept = 0;
  // A high-resolution waitable timer for the calling thread; null when the system
  // cannot make one.
  virtual std::unique_ptr<WaitTimer> create_wait_timer() noexcept = 0;
  // One processor pause instruction, inside a spin.
  virtual void relax() noexcept = 0;
  // Gives the rest of the time slice to another ready thread (SwitchToThread).
  virtual void yield() noexcept = 0;
  // Sleeps at least `duration` on the system timer (Sleep, whole milliseconds).
  virtual void sleep(std::chrono::nanoseconds duration) noexcept = 0;
  // Raise and restore the system timer resolution to 1 ms (timeBeginPeriod(1) and
  // timeEndPeriod(1)); calls pair up.
  virtual void begin_fine_resolution() noexcept = 0;
  virtual void end_fine_resolution() noexcept = 0;
};

// What a time-critical thread asks of the system about itself. Every call is best
// effort: a refusal leaves the thread as it was.
class ThreadTuning {
 public:
  virtual ~ThreadTuning() = default;
  // THREAD_PRIORITY_TIME_CRITICAL for the calling thread.
  virtual void raise_to_time_critical() noexcept = 0;
  // Registers the calling thread with the multimedia class scheduler as task "Games",
  // for the rest of the thread's life.
  virtual void join_games_task() noexcept = 0;
  // Names the calling thread for debuggers and system tools.
  virtual void name_current_thread(const char* name) noexcept = 0;
};

}  // namespace tt::platform
