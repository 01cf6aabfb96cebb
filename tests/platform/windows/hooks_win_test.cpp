// The macro engine's hook thread on the system itself: it installs both low-level hooks,
// sees input that another thread sends with SendInput, pauses on F8, and ends on F9.

#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <deque>
#include <functional>
#include <optional>
#include <thread>

#include "hooks_win.hpp"
#include "input_win.hpp"
#include "support/fakes.hpp"
#include "support/hook_gate.hpp"
#include "support/low_level_hook_thread.hpp"
#include "timing_win.hpp"
#include "tt/macros/engine.hpp"
#include "tt/macros/inject.hpp"

namespace tt::platform::windows {
namespace {

using namespace std::chrono_literals;

bool eventually(const std::function<bool()>& done) {
  for (int i = 0; i < 500 && !done(); ++i) std::this_thread::sleep_for(10ms);
  return done();
}

// Sent from a thread of its own, without the engine's tag: to the hook it is the user.
// With the engine's tag, it is the engine's own input, which the hook lets by unjudged.
UINT send_key_from_another_thread(WORD vk, bool up, ULONG_PTR tag = 0) {
  UINT taken = 0;
  std::thread([&] {
    INPUT in{};
    in.type = INPUT_KEYBOARD;
    in.ki.wVk = vk;
    in.ki.dwFlags = up ? KEYEVENTF_KEYUP : 0;
    in.ki.dwExtraInfo = tag;
    taken = ::SendInput(1, &in, sizeof in);
  }).join();
  return taken;
}

// Another program's keyboard hook: every press passes through this gate.
testing::HookGate g_presses;

LRESULT CALLBACK gated_keyboard_proc(int code, WPARAM w, LPARAM l) {
  if (code == HC_ACTION && (w == WM_KEYDOWN || w == WM_SYSKEYDOWN)) g_presses.pass();
  return ::CallNextHookEx(nullptr, code, w, l);
}

// Another program's keyboard hook, there before the engine's, so it sees only what the
// engine's hook let through: the user's events of K, and the engine's own presses of L.
std::atomic<int> g_user_k_events_let_through{0};
std::atomic<int> g_engine_l_presses{0};

LRESULT CALLBACK counting_keyboard_proc(int code, WPARAM w, LPARAM l) {
  if (code == HC_ACTION) {
    const auto* k = reinterpret_cast<const KBDLLHOOKSTRUCT*>(l);
    const bool own = k->dwExtraInfo == macros::kEngineTag;
    if (k->vkCode == 'K' && !own) ++g_user_k_events_let_through;
    if (k->vkCode == 'L' && own && (w == WM_KEYDOWN || w == WM_SYSKEYDOWN)) ++g_engine_l_presses;
  }
  return ::CallNextHookEx(nullptr, code, w, l);
}

// The macro engine on the system's own hooks, input and threads, from an empty hook slot.
class Win32HookThread : public ::testing::Test {
 protected:
  Result<macros::MacroStatus> start(macros::Macro macro) {
    return macros::start_macros(control, macros::Plan{{std::move(macro)}}, prompt, "test.example");
  }

  const bool fresh_slot = (macros::reset_process_hook_slot(), true);
  Win32Timing timing;
  Win32Input input;
  Win32ThreadTuning tuning;
  Win32InputHooks hooks;
  macros::SystemThreadStarter threads{tuning};
  macros::ScanCodes scans;
  testing::ScriptedMessageBoxes boxes{std::deque<int>{box::yes}};
  consent::PromptLock prompt;
  macros::MacroControl control{macros::EngineServices{timing, input, tuning, hooks, threads, scans, boxes}};
};

TEST_F(Win32HookThread, InstallsBothHooksSeesAnotherThreadsInputAndEndsOnF9) {
  const auto started = start(macros::Extras{"K", std::nullopt, std::nullopt});
  if (!started && started.error() == macros::kHookRefused) GTEST_SKIP() << "this system refused the low-level hooks";
  ASSERT_TRUE(started) << started.error();
  const auto shared = macros::process_hook_slot().current();
  ASSERT_TRUE(shared) << "the hook thread published the engine's state";
  std::uint32_t hook_thread_id = 0;
  {
    const auto lock = control.lock_macro_engine();
    hook_thread_id = control.slot(lock)->hook_thread_id;
  }
  EXPECT_NE(hook_thread_id, ::GetCurrentThreadId());

  if (send_key_from_another_thread('K', false) == 0) GTEST_SKIP() << "this system took no injected input";
  EXPECT_TRUE(eventually([&] { return shared->slots[0].held.load(); })) << "the trigger's press was dispatched";
  send_key_from_another_thread('K', true);
  EXPECT_TRUE(eventually([&] { return !shared->slots[0].held.load(); })) << "and its release";

  send_key_from_another_thread(VK_F8, false);
  send_key_from_another_thread(VK_F8, true);
  EXPECT_TRUE(eventually([&] { return macros::macro_status(control).paused; }));

  send_key_from_another_thread(VK_F9, false);
  send_key_from_another_thread(VK_F9, true);
  EXPECT_TRUE(eventually([&] { return !macros::macro_status(control).running; }));
  EXPECT_TRUE(eventually([&] {
    const auto lock = control.lock_macro_engine();
    return control.slot(lock)->hook_start->has_ended();
  })) << "the hook thread ended";
  EXPECT_EQ(macros::process_hook_slot().current(), nullptr);
  macros::stop_macros(control);
  EXPECT_EQ(macros::macro_status(control), macros::MacroStatus{});
}

// A key the system took as down before any hook was there stays the system's until its
// release, though its engine hides the trigger: its auto-repeat and its release pass, so
// no key is left held down.
TEST_F(Win32HookThread, AKeyHeldDownBeforeTheEngineStartsIsLetUpForTheSystem) {
  if (send_key_from_another_thread('K', false) == 0) GTEST_SKIP() << "this system took no injected input";
  if (!eventually([&] { return hooks.is_key_down('K'); })) {
    send_key_from_another_thread('K', true);
    GTEST_SKIP() << "this system keeps no key state for injected input";
  }
  const auto started = start(macros::Shotgun{"K", {"L"}, 5});
  if (!started && started.error() == macros::kHookRefused) {
    send_key_from_another_thread('K', true);
    GTEST_SKIP() << "this system refused the low-level hooks";
  }
  ASSERT_TRUE(started) << started.error();
  send_key_from_another_thread('K', false);  // an auto-repeat
  send_key_from_another_thread('K', true);
  EXPECT_TRUE(eventually([&] { return !hooks.is_key_down('K'); })) << "the release reached the system";
  macros::stop_macros(control);
}

// A press that another program's hook holds while the engine starts reaches the system
// only after the engine's hook is in, though that hook never saw it: the system still
// has the key down when its auto-repeat and its release come, so both pass.
TEST_F(Win32HookThread, APressAnotherHookHoldsWhileTheEngineStartsIsLetUpForTheSystem) {
  const testing::LowLevelHookThread other(&gated_keyboard_proc, nullptr);
  if (!other.hooked()) GTEST_SKIP() << "this system refused the low-level hooks";
  struct LetGo {
    ~LetGo() {
      g_presses.let_go();
      send_key_from_another_thread('K', true);  // leaves the key up whatever happened
    }
  } let_go;
  g_presses.hold_next();
  // Wine's SendInput waits for the hooks to answer; a thread of its own keeps this one
  // free to start the engine meanwhile.
  UINT taken = 0;
  std::thread press([&] { taken = send_key_from_another_thread('K', false); });
  const bool held = g_presses.holding();
  const auto started = held ? start(macros::Shotgun{"K", {"L"}, 5}) : Result<macros::MacroStatus>{};
  const bool up_after_the_start = !hooks.is_key_down('K');
  g_presses.let_go();
  press.join();
  if (taken == 0) GTEST_SKIP() << "this system took no injected input";
  if (!held) GTEST_SKIP() << "this system called no second hook for the press";
  if (!started && started.error() == macros::kHookRefused) GTEST_SKIP() << "this system refused the low-level hooks";
  ASSERT_TRUE(started) << started.error();
  if (!up_after_the_start) GTEST_SKIP() << "this system took the press before every hook had answered for it";
  if (!eventually([&] { return hooks.is_key_down('K'); })) {
    GTEST_SKIP() << "this system keeps no key state for injected input";
  }
  send_key_from_another_thread('K', false);  // an auto-repeat
  send_key_from_another_thread('K', true);
  EXPECT_TRUE(eventually([&] { return !hooks.is_key_down('K'); })) << "the release reached the system";
  macros::stop_macros(control);
}

// A kind that hides its trigger, Shotgun on K tapping L, with another program's hook
// behind the engine's that counts what the engine's hook lets through.
class Win32EnginesOwnPress : public Win32HookThread {
 protected:
  void SetUp() override {
    g_user_k_events_let_through = 0;
    g_engine_l_presses = 0;
    other_.emplace(&counting_keyboard_proc, nullptr);
    if (!other_->hooked()) GTEST_SKIP() << "this system refused the low-level hooks";
    const auto started = start(macros::Shotgun{"K", {"L"}, 5});
    if (!started && started.error() == macros::kHookRefused) GTEST_SKIP() << "this system refused the low-level hooks";
    ASSERT_TRUE(started) << started.error();
  }
  // Passes whatever happened, so no key stays down.
  void TearDown() override { send_key_from_another_thread('K', true, macros::kEngineTag); }

  // The engine's own press of K, which the system then holds down; false when this
  // system keeps no key state for injected input.
  bool engines_own_press_holds_k_down() {
    send_key_from_another_thread('K', false, macros::kEngineTag);
    return eventually([&] { return hooks.is_key_down('K'); });
  }
  // The engine's own release of K, then the user's.
  void release_both() {
    send_key_from_another_thread('K', true, macros::kEngineTag);
    send_key_from_another_thread('K', true);
    EXPECT_EQ(g_user_k_events_let_through.load(), 0) << "every press and release of the user's was swallowed";
    EXPECT_TRUE(eventually([&] { return !hooks.is_key_down('K'); })) << "no key left held down";
    macros::stop_macros(control);
  }

 private:
  std::optional<testing::LowLevelHookThread> other_;
};

// The trigger tapped once, then pressed again while the engine's own press holds it down
// for the system: after the release the hook saw, that press is a new one, which a kind
// that hides its trigger swallows, with its release, and which wakes the worker again.
TEST_F(Win32EnginesOwnPress, APressAfterAReleaseIsNewWhileTheEnginesOwnPressHoldsTheKeyDown) {
  if (send_key_from_another_thread('K', false) == 0) GTEST_SKIP() << "this system took no injected input";
  send_key_from_another_thread('K', true);
  ASSERT_TRUE(eventually([] { return g_engine_l_presses.load() == 1; })) << "the first press woke the worker";
  // A press made before the action has ended is drained with the signals that came
  // while it ran: the next one waits for the worker to wait again.
  const auto shared = macros::process_hook_slot().current();
  ASSERT_TRUE(shared);
  ASSERT_TRUE(eventually([&] { return shared->slots[0].sender.receiver_waiting(); })) << "the action ended";

  if (!engines_own_press_holds_k_down()) GTEST_SKIP() << "this system keeps no key state for injected input";
  send_key_from_another_thread('K', false);
  EXPECT_TRUE(eventually([] { return g_engine_l_presses.load() == 2; })) << "the second press woke the worker";
  release_both();
}

// The engine's own press holds the trigger down for the system from the start, before
// the hook has seen any release of it: the hook saw that press go by as the engine's,
// so the user's first press is a new one, which a kind that hides its trigger swallows,
// with its release, and which wakes the worker.
TEST_F(Win32EnginesOwnPress, TheFirstPressWhileTheEnginesOwnPressHoldsTheKeyDownIsNew) {
  if (!engines_own_press_holds_k_down()) GTEST_SKIP() << "this system took no injected input or keeps no key state";
  send_key_from_another_thread('K', false);
  EXPECT_TRUE(eventually([] { return g_engine_l_presses.load() == 1; })) << "the press woke the worker";
  release_both();
}

}  // namespace
}  // namespace tt::platform::windows
