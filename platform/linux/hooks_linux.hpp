#pragma once
// Linux has no low-level input hooks, so this stand-in models the Windows behaviour the
// macro engine relies on: a chain of hooks walked from the newest to the oldest, each
// procedure called on the thread that installed it while that thread retrieves its
// messages, per-thread message queues with quit messages, the thread timer that wakes a
// message loop, and the system's view of which keys are down, which takes an event only
// once every hook has answered for it. Events come from whoever feeds them (the tests'
// physical key presses) and from the input the program injects, which the loopback
// routes back through the chain as Windows does with SendInput. As on Windows, they walk
// the chain one at a time, in the order they come: an event starts its walk only once
// the one before it has reached the system or been swallowed. Every event is logged with
// its verdict on one timeline.

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "tt/platform/hooks.hpp"
#include "tt/platform/input.hpp"
#include "tt/platform/timing.hpp"

namespace tt::platform::linux_backend {

class ScriptedHookHost final : public InputHooks {
 public:
  enum class Verdict { swallowed, passed, timed_out };

  // `clock` stamps the log. `answer_limit` is how long a hook may take to answer before
  // the event passes without it (Windows' LowLevelHooksTimeout).
  explicit ScriptedHookHost(const Timing& clock,
                            std::chrono::milliseconds answer_limit = std::chrono::milliseconds(2000));
  ~ScriptedHookHost() override;

  HookHandle install_keyboard_hook(KeyboardHookProc proc) noexcept override;
  HookHandle install_mouse_hook(MouseHookProc proc) noexcept override;
  void uninstall(HookHandle hook) noexcept override;
  void prepare_message_queue(std::chrono::milliseconds wake_period) noexcept override;
  int get_message() noexcept override;
  void post_quit_message() noexcept override;
  bool post_quit(std::uint32_t thread_id) noexcept override;
  std::uint32_t current_thread_id() noexcept override;
  bool is_key_down(std::uint8_t vk) noexcept override;

  // A physical event: walks the chain once the events before it have, and returns once
  // every hook has answered or one swallowed it. `message` is a WM_ key or mouse message.
  Verdict key(std::uint32_t vk, std::uint32_t message, std::uint64_t extra_info = 0);
  Verdict press(std::uint32_t vk) { return key(vk, hook_msg::key_down); }
  Verdict release(std::uint32_t vk) { return key(vk, hook_msg::key_up); }
  Verdict mouse(std::uint32_t message, std::uint32_t mouse_data = 0, std::uint64_t extra_info = 0);
  // A physical press and release of a key that come together: the release walks right
  // after the press, and nothing injected meanwhile comes between them, however soon a
  // hook's answer to the press makes another thread inject.
  std::pair<Verdict, Verdict> tap(std::uint32_t vk);

  // Input that sends through `inner` and then walks what was sent through the chain,
  // marked as injected.
  std::unique_ptr<Input> loopback(Input& inner);

  // Scripted trouble: refuse the next install of the keyboard or the mouse hook; make
  // installs wait until released (a hook thread that is slow to start); lose the next
  // quit posts; make the next message retrieval fail (-1).
  void refuse_next_install(bool keyboard);
  void hold_installs(bool hold);
  void lose_quit_posts(int n);
  void fail_next_get_message();

  std::size_t hook_count() const;
  // How many hooks were ever installed.
  std::size_t installs() const;
  // Waits up to `limit` for the hook count to reach `n`.
  bool wait_for_hooks(std::size_t n, std::chrono::milliseconds limit) const;
  // The thread ids every PostThreadMessageW(WM_QUIT) was aimed at, in order.
  std::vector<std::uint32_t> quit_posts() const;
  // "{ms:.3f} {physical|injected} {event} {swallowed|passed|timed out}", in order.
  std::vector<std::string> timeline() const;

  struct State;

 private:
  // With the turn to walk held.
  Verdict walk(bool keyboard, std::uint32_t message, const KeyboardHookEvent& k, const MouseHookEvent& m);
  std::shared_ptr<State> state_;
  const Timing& clock_;
  std::chrono::milliseconds answer_limit_;
};

}  // namespace tt::platform::linux_backend
