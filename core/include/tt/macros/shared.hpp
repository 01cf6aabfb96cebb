#pragma once
// The state the input hook, every worker and the engine record share while a plan
// runs, and the trigger channel through which the hook wakes a worker.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "tt/macros/keys.hpp"
#include "tt/macros/plan.hpp"
#include "tt/platform/input.hpp"
#include "tt/platform/timing.hpp"

namespace tt::macros {

// ---- trigger channel ---------------------------------------------------------------

namespace detail {
struct ChannelState {
  std::mutex mutex;
  std::condition_variable wake;
  bool pending = false;  // the one slot
  int senders = 0;
  bool receiving = false;  // the receiver waits for a signal
};
}  // namespace detail

// The hook's end. Sending never waits: a signal that finds one already pending is
// dropped, so an action never queues behind itself.
class TriggerSender {
 public:
  TriggerSender() = default;
  explicit TriggerSender(std::shared_ptr<detail::ChannelState> state);
  TriggerSender(TriggerSender&& other) noexcept = default;
  TriggerSender& operator=(TriggerSender&& other) noexcept;
  TriggerSender(const TriggerSender&) = delete;
  TriggerSender& operator=(const TriggerSender&) = delete;
  ~TriggerSender();

  // True when the signal now waits for the worker; false when one already did.
  bool try_send() const;
  // Whether the worker now waits for a signal and none is pending, so that the next one
  // wakes it at once rather than being drained after an action (tests).
  bool receiver_waiting() const;

 private:
  void drop();
  std::shared_ptr<detail::ChannelState> state_;
};

// The worker's end.
class TriggerReceiver {
 public:
  enum class Outcome : std::uint8_t { signal, timeout, closed };

  TriggerReceiver() = default;
  explicit TriggerReceiver(std::shared_ptr<detail::ChannelState> state) : state_(std::move(state)) {}

  // Waits for a signal until `timeout` has passed (on the steady clock). A pending
  // signal wins over a closed channel.
  Outcome receive_for(std::chrono::nanoseconds timeout) const;
  // Takes a pending signal without waiting.
  bool try_receive() const;

 private:
  std::shared_ptr<detail::ChannelState> state_;
};

struct TriggerChannel {
  TriggerSender sender;
  TriggerReceiver receiver;
};
TriggerChannel make_trigger_channel();

// ---- shared state ------------------------------------------------------------------

// The platform pieces the workers and the hook act with. They must outlive every
// thread of the engine; the program's own live as long as the process.
struct MacroIo {
  platform::Timing& timing;
  platform::Input& input;
  platform::ThreadTuning& tuning;
  const ScanCodeTable& scans;
};

// The hook's and the worker's view of one macro.
struct MacroSlot {
  TriggerSender sender;
  // For a wheel trigger: milliseconds from `started` to the last notch that counted.
  std::atomic<std::uint64_t> last_wheel_ms{0};
  KeyId trigger;
  // Whether the hook swallows the trigger's own events.
  bool block = false;
  // The trigger key or button is down (not used for wheel triggers).
  std::atomic<bool> held{false};
};

struct MacroShared {
  MacroShared(MacroIo platform, std::size_t macro_count, std::chrono::nanoseconds started_at)
      : io(platform), slots(macro_count), started(started_at) {}

  MacroIo io;
  std::vector<MacroSlot> slots;  // slot i belongs to macro i
  std::chrono::nanoseconds started;  // on io.timing's clock; wheel times count from it
  std::atomic<bool> stop{false};  // set once when the engine stops, never cleared
  std::atomic<bool> paused{false};  // toggled by F8
  // Workers started and not yet ended; whoever starts a worker counts it first, and
  // the worker counts itself out as its last step.
  std::atomic<std::uint32_t> live_workers{0};
};

// A wheel trigger stays active this long after each notch.
inline constexpr std::uint64_t kWheelWindowMs = 149;

// Whole milliseconds from `started` to `now`, rounded down.
std::uint64_t elapsed_ms(const MacroShared& shared, std::chrono::nanoseconds now);

// Whether slot i's trigger is down, or for a wheel trigger had a notch in the window.
bool trigger_active(const MacroShared& shared, std::size_t slot);

// The shared state of a plan that has passed validation: one slot per macro with its
// resolved trigger, its swallow rule and its channel, `started` now; and the receiving
// ends in plan order, one for each worker.
struct MacroSetup {
  std::shared_ptr<MacroShared> shared;
  std::vector<TriggerReceiver> receivers;
};
MacroSetup make_macro_shared(const std::vector<Macro>& macros, MacroIo io);

}  // namespace tt::macros
