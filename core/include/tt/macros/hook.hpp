#pragma once
// The input hook thread of a running plan: it watches every keyboard and mouse event of
// the desktop, pauses (F8) and stops (F9) the engine, wakes each macro's worker when its
// trigger goes down, keeps track of which triggers are held, and swallows the trigger
// events of the kinds whose action replaces them. Events the engine injects itself,
// recognised by the engine tag, pass undispatched; the hook only notes which keys the
// engine's own presses hold down.

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "tt/macros/keys.hpp"
#include "tt/macros/plan.hpp"
#include "tt/macros/shared.hpp"
#include "tt/platform/hooks.hpp"
#include "tt/result.hpp"

namespace tt::macros {

inline constexpr std::string_view kHookRefused = "Windows refused the input hook";

// The state the hook procedures dispatch into. Windows gives a low-level hook
// procedure no context of its own, so there is one per process (process_hook_slot);
// it is an object so that tests can start from an empty one.
class HookSlot {
 public:
  // Puts a running engine's state in the slot, replacing whatever it held, with the
  // system whose view of the keys the slot asks for each event from then on.
  void publish(std::shared_ptr<MacroShared> shared, platform::InputHooks& hooks);
  // Empties the slot if it still holds `shared` (by identity); a newer engine's state
  // stays in place.
  void retire(const MacroShared* shared);
  // The state in the slot, or null.
  std::shared_ptr<MacroShared> current() const;

  // True when the event is to be swallowed. Called from a hook procedure, where the
  // system's view of the event's key is still its state before this event. Never waits
  // for anything but the slot's own lock, which only the hook thread's start and end
  // take otherwise: Windows drops a low-level hook that is slow to answer.
  bool dispatch(KeyId key, bool press);

  // An event the engine injected itself, which is never dispatched and always passes,
  // seen by a hook procedure on its way to the system: a press of a key the system
  // holds up then holds the key down for the engine, so the user's next press of it is
  // a new one, not an auto-repeat.
  void own_event(KeyId key, bool press);

 private:
  // What this hook last saw of a key or button, as far as it still counts: nothing, a
  // press not yet ended by its release with the verdict on it (one let through leaves
  // the key down for the system until the release, one swallowed leaves it up there),
  // a release since the engine was published, or the engine's own press of a key the
  // system held up, not yet ended by its release.
  enum class Press : std::uint8_t { none, passed, swallowed, released, own };
  bool engine_press(MacroShared& shared, KeyId key);
  bool engine_release(MacroShared& shared, KeyId key, bool press_swallowed);

  mutable std::mutex mutex_;
  std::shared_ptr<MacroShared> shared_;
  // Set while an engine is published; read without the lock, so that the system is
  // asked before the lock is taken.
  std::atomic<platform::InputHooks*> hooks_{nullptr};
  // The system's view of the keys it holds down decides what this hook cannot see: a
  // press of a key it holds down, before this hook has seen the key's release since the
  // engine was published, is an auto-repeat of a press it took, which passes and wakes
  // nobody. Its view moves only once every hook has answered, so a press still on its
  // way to it (inside another program's hook at the start, or let through here just
  // before an engine was published) is one it will take. Once this hook has seen the
  // release, or the engine's own press of the key while the system held it up, the next
  // press is a new one whatever the system holds: a key it then holds down is down for
  // another's press, such as the engine's own injected one. A release is swallowed only
  // while the system holds the key up. This record, kept per key (mouse buttons by their
  // virtual-key codes) whatever engines come and go, stands for what the system cannot
  // say: a press this hook swallowed, a press let through while the system's view is
  // unreadable, a release seen since the engine was published, and whose press, the
  // engine's or another's, holds the key down.
  static constexpr std::size_t kVirtualKeys = 256;
  std::array<Press, kVirtualKeys> keys_{};
};

// The slot the hook procedures use.
HookSlot& process_hook_slot();
// Gives the process a new, empty slot (tests; no hook thread may run).
void reset_process_hook_slot();

// dispatch_hook_event on the process's slot.
bool dispatch_hook_event(KeyId key, bool press);

// The hook procedures: events without the engine tag go through dispatch_hook_event,
// the engine's own keys and buttons pass through HookSlot::own_event; moves, the
// horizontal wheel and anything else not a key, button or wheel notch pass.
std::intptr_t keyboard_hook_proc(int code, std::uint32_t message, const platform::KeyboardHookEvent& event,
                                 const platform::NextHook& next);
std::intptr_t mouse_hook_proc(int code, std::uint32_t message, const platform::MouseHookEvent& event,
                              const platform::NextHook& next);

// The hook thread's one report to the start that waits for it: its thread id, or why
// it could not hook. A start that stops waiting abandons it, and a late hook thread
// then neither publishes nor runs: it unhooks and ends.
class HookStart {
 public:
  // Hook thread: publishes through `publish` and reports `thread_id`, both or neither;
  // false when the start was abandoned or the engine already stopped.
  template <class Publish>
  bool report(std::uint32_t thread_id, const std::atomic<bool>& stop, Publish&& publish) {
    {
      const std::lock_guard lock(mutex_);
      if (state_ != State::waiting || stop.load()) return false;
      publish();
      thread_id_ = thread_id;
      state_ = State::reported;
    }
    changed_.notify_all();
    return true;
  }
  void fail(std::string text);
  // Hook thread, as its very last step.
  void ended();
  bool has_ended() const;
  // Whether the start gave up waiting before a report came.
  bool abandoned() const;

  // Start: waits up to `limit` for the report: the thread id, or the failure text
  // ("The input hook didn't start" when none came or the thread ended without one).
  // A start that gives up has abandoned the report.
  Result<std::uint32_t> wait(std::chrono::nanoseconds limit);

 private:
  enum class State : std::uint8_t { waiting, reported, failed, abandoned };
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  State state_ = State::waiting;
  bool ended_ = false;
  std::uint32_t thread_id_ = 0;
  std::string failure_;
};

inline constexpr std::string_view kHookDidNotStart = "The input hook didn't start";

// How often the hook thread's message loop wakes to look at the stop flag even when no
// message reaches it, so a lost quit message cannot keep it running.
inline constexpr std::chrono::milliseconds kHookWakePeriod{100};

// The body of the hook thread: installs both hooks, raises the timer resolution,
// publishes `shared` in the process's slot and reports, then runs the message loop
// until a quit message, an error of the message retrieval or the engine's stop.
void input_hook_thread(std::shared_ptr<HookStart> start, std::shared_ptr<MacroShared> shared,
                       platform::InputHooks& hooks);

}  // namespace tt::macros
