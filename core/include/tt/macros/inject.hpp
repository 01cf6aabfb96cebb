#pragma once
// What a macro worker acts with: synthetic key, button, wheel and mouse-move events
// marked as the engine's own, and waits that hold their deadline to a few microseconds
// (most of a delay asleep on a high-resolution timer, the last fraction spun), giving
// up early when the engine stops. The tap operations every action is made of are built
// on these two.

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>

#include "tt/macros/keys.hpp"
#include "tt/platform/input.hpp"
#include "tt/platform/timing.hpp"

namespace tt::macros {

// Written into the extra-information field of every event the engine injects; the
// input hook lets events carrying it through untouched, so macros never trigger
// themselves.
inline constexpr std::uint32_t kEngineTag = 0x54544D43;

// Flags of the Windows input records.
namespace input_flags {
inline constexpr std::uint32_t kKeyExtended = 0x0001;
inline constexpr std::uint32_t kKeyUp = 0x0002;
inline constexpr std::uint32_t kMouseMove = 0x0001;
inline constexpr std::uint32_t kMouseWheel = 0x0800;
inline constexpr std::int32_t kWheelDelta = 120;
}  // namespace input_flags

// The one record that presses or releases `key`, or nothing (a wheel has no release).
std::optional<platform::InputRecord> key_event(KeyId key, bool release, const ScanCodeTable& scans);
// One relative mouse move; the system's pointer speed and acceleration apply.
platform::InputRecord mouse_move_event(std::int32_t dx, std::int32_t dy);

// Wait parameters.
inline constexpr std::chrono::nanoseconds kSpinReserve = std::chrono::microseconds(200);
inline constexpr std::chrono::nanoseconds kLongestChunk = std::chrono::milliseconds(50);
inline constexpr std::chrono::nanoseconds kYieldBelow = std::chrono::microseconds(1500);
inline constexpr std::chrono::nanoseconds kSleepMargin = std::chrono::milliseconds(1);

// What the fallback sleeps of a chunk: the whole milliseconds of the chunk less the
// margin, rounded down, since the system timer wakes a sleeper up to a millisecond
// after the time it asked for; zero when the chunk is to be yielded instead.
std::chrono::milliseconds fallback_sleep(std::chrono::nanoseconds chunk);
inline constexpr double kShortHoldMs = 20;
inline constexpr double kPumpLeadMs = 12;

// One worker thread's injector: it belongs to the thread that uses it, which owns its
// waitable timer, and remembers which keys and buttons it holds down so that whatever
// ends an action (its own steps, a stop, a failure) can leave none of them down.
class Injector {
 public:
  Injector(const std::atomic<bool>& stop, platform::Timing& timing, platform::Input& input,
           const ScanCodeTable& scans);
  Injector(const Injector&) = delete;
  Injector& operator=(const Injector&) = delete;

  // Presses or releases one key, button or wheel notch; the count the system took.
  std::uint32_t send_input_event(KeyId key, bool release);
  std::uint32_t send_mouse_move(std::int32_t dx, std::int32_t dy);

  // Returns when `ms` have passed since the call, or at once when the engine stops.
  void precise_wait(double ms);

  // Press; unless a wheel notch, wait `hold_ms` and release; then wait `after_ms`.
  void tap_key(KeyId key, double hold_ms, double after_ms);
  // A tap held 20 ms with no wait after it.
  void tap_key_short(KeyId key);
  void tap_optional_key(std::optional<KeyId> key);
  // 12 ms, then a short tap of `key`, if one is set.
  void finish_with_pump(std::optional<KeyId> key);

  // Makes the thread's waitable timer now rather than on the first wait.
  void init_wait_timer();
  // Releases, in the order they were pressed, the keys and buttons still down.
  void release_held();
  bool holds(KeyId key) const;

  bool stopping() const { return stop_.load(std::memory_order_relaxed); }

  // Told how late each wait that ran to its deadline returned, for timing
  // measurements; no allocation or lock is added to the wait.
  using WaitObserver = void (*)(void* context, std::chrono::nanoseconds overshoot);
  void observe_waits(WaitObserver observer, void* context) {
    observer_ = observer;
    observer_context_ = context;
  }
  platform::Timing& timing() const { return timing_; }

 private:
  platform::WaitTimer* wait_timer();
  void note(KeyId key, bool release);

  const std::atomic<bool>& stop_;
  platform::Timing& timing_;
  platform::Input& input_;
  const ScanCodeTable& scans_;
  enum class TimerState : std::uint8_t { untried, ready, none } timer_state_ = TimerState::untried;
  std::unique_ptr<platform::WaitTimer> timer_;
  WaitObserver observer_ = nullptr;
  void* observer_context_ = nullptr;
  std::array<KeyId, 8> held_{};
  std::size_t held_count_ = 0;
};

}  // namespace tt::macros
