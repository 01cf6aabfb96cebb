// The Windows input backend against the system itself: injected key presses and
// clicks reach a low-level hook with the injected flag and the engine's tag, and the
// waits of the macro engine hold their time on the system's timers.

#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <iostream>
#include <mutex>
#include <thread>
#include <vector>

#include "input_win.hpp"
#include "support/low_level_hook_thread.hpp"
#include "timing_win.hpp"
#include "tt/macros/inject.hpp"

namespace tt::platform::windows {
namespace {

using namespace std::chrono_literals;

struct Seen {
  bool keyboard;
  WPARAM message;
  DWORD code;  // vkCode, or 0 for the mouse
  bool injected;
  ULONG_PTR extra;
};

std::mutex g_mutex;
std::condition_variable g_changed;
std::vector<Seen> g_seen;

void note(const Seen& seen) {
  {
    const std::lock_guard lock(g_mutex);
    g_seen.push_back(seen);
  }
  g_changed.notify_all();
}

LRESULT CALLBACK keyboard_proc(int code, WPARAM w, LPARAM l) {
  if (code == HC_ACTION) {
    const auto* k = reinterpret_cast<const KBDLLHOOKSTRUCT*>(l);
    note({true, w, k->vkCode, (k->flags & LLKHF_INJECTED) != 0, k->dwExtraInfo});
  }
  return ::CallNextHookEx(nullptr, code, w, l);
}

LRESULT CALLBACK mouse_proc(int code, WPARAM w, LPARAM l) {
  if (code == HC_ACTION && w != WM_MOUSEMOVE) {
    const auto* m = reinterpret_cast<const MSLLHOOKSTRUCT*>(l);
    note({false, w, 0, (m->flags & LLMHF_INJECTED) != 0, m->dwExtraInfo});
  }
  return ::CallNextHookEx(nullptr, code, w, l);
}

bool wait_for_seen(std::size_t n) {
  std::unique_lock lock(g_mutex);
  return g_changed.wait_for(lock, 5s, [&] { return g_seen.size() >= n; });
}

TEST(Win32Input, InjectedKeysAndClicksReachALowLevelHookMarkedAsInjectedAndTagged) {
  const testing::LowLevelHookThread hooks(keyboard_proc, mouse_proc);
  if (!hooks.hooked()) GTEST_SKIP() << "this system refused the low-level hooks";
  {
    const std::lock_guard lock(g_mutex);
    g_seen.clear();
  }
  Win32Input input;
  const macros::ScanCodeTable scans = macros::build_scan_code_table(input);
  EXPECT_NE(scans['A'] & 0xFF, 0u) << "the layout maps the A key";

  std::uint32_t taken = 0;
  for (const auto& [key, release] : {std::pair{macros::KeyId::keyboard('A'), false}, {macros::KeyId::keyboard('A'), true},
                                     {macros::KeyId::button(0), false}, {macros::KeyId::button(0), true}}) {
    taken += input.send(*macros::key_event(key, release, scans));
  }
  if (taken == 0) GTEST_SKIP() << "this system took none of the injected events";
  EXPECT_EQ(taken, 4u);
  ASSERT_TRUE(wait_for_seen(4)) << "the hook saw " << g_seen.size() << " of 4 events";

  const std::lock_guard lock(g_mutex);
  const std::vector<std::pair<bool, WPARAM>> expect = {
      {true, WM_KEYDOWN}, {true, WM_KEYUP}, {false, WM_LBUTTONDOWN}, {false, WM_LBUTTONUP}};
  ASSERT_EQ(g_seen.size(), expect.size());
  for (std::size_t i = 0; i < expect.size(); ++i) {
    EXPECT_EQ(g_seen[i].keyboard, expect[i].first) << i;
    EXPECT_EQ(g_seen[i].message, expect[i].second) << i;
    EXPECT_TRUE(g_seen[i].injected) << i;
    EXPECT_EQ(g_seen[i].extra, ULONG_PTR{macros::kEngineTag}) << i;
    if (g_seen[i].keyboard) {
      EXPECT_EQ(g_seen[i].code, DWORD{'A'}) << i;
    }
  }
}

TEST(Win32Timing, WaitsHoldTheirTimeOnTheHighResolutionTimerOrItsFallback) {
  Win32Timing timing;
  const auto timer = timing.create_wait_timer();
  std::cout << "[          ] waits use "
            << (timer ? "the high-resolution waitable timer" : "the Sleep/SwitchToThread fallback (no timer)") << "\n";
  if (timer) {
    const auto before = timing.now();
    EXPECT_TRUE(timer->wait(std::chrono::duration_cast<TimerTicks>(2ms)));
    EXPECT_GE(timing.now() - before, 2ms);
  }

  timing.begin_fine_resolution();
  std::atomic<bool> stop{false};
  Win32Input input;
  const macros::ScanCodeTable scans{};
  macros::Injector injector(stop, timing, input, scans);
  for (const double ms : {0.5, 2.0, 12.0}) {
    const auto before = timing.now();
    injector.precise_wait(ms);
    const auto took = timing.now() - before;
    EXPECT_GE(took, std::chrono::nanoseconds(static_cast<std::int64_t>(ms * 1e6))) << ms;
    std::cout << "[          ] precise_wait(" << ms << " ms) took "
              << std::chrono::duration<double, std::micro>(took).count() << " us\n";
  }
  timing.end_fine_resolution();
}

// A timer whose handle may be set but not waited on (it lacks SYNCHRONIZE access): every
// wait on it fails at once.
std::unique_ptr<WaitTimer> unwaitable_timer() {
  HANDLE timer = ::CreateWaitableTimerExW(nullptr, nullptr, 0, TIMER_ALL_ACCESS);
  if (timer == nullptr) return nullptr;
  HANDLE set_only = nullptr;
  const BOOL copied = ::DuplicateHandle(::GetCurrentProcess(), timer, ::GetCurrentProcess(), &set_only,
                                        TIMER_MODIFY_STATE, FALSE, 0);
  ::CloseHandle(timer);
  return copied ? adopt_wait_timer(set_only) : nullptr;
}

// The native timing with a timer whose waits fail, counting how the waits fall back.
class FailingTimerTiming final : public Timing {
 public:
  std::chrono::nanoseconds now() const noexcept override { return real_.now(); }
  std::unique_ptr<WaitTimer> create_wait_timer() noexcept override { return unwaitable_timer(); }
  void relax() noexcept override { real_.relax(); }
  void yield() noexcept override {
    ++yields;
    real_.yield();
  }
  void sleep(std::chrono::nanoseconds duration) noexcept override {
    slept += duration;
    real_.sleep(duration);
  }
  void begin_fine_resolution() noexcept override { real_.begin_fine_resolution(); }
  void end_fine_resolution() noexcept override { real_.end_fine_resolution(); }

  int yields = 0;
  std::chrono::nanoseconds slept{0};

 private:
  Win32Timing real_;
};

TEST(Win32Timing, ATimerWaitThatFailsIsNoWaitAndTheMacroWaitsSleepInstead) {
  const auto timer = unwaitable_timer();
  ASSERT_NE(timer, nullptr);
  Win32Timing clock;
  const auto before = clock.now();
  EXPECT_FALSE(timer->wait(std::chrono::duration_cast<TimerTicks>(20ms))) << "a failed wait is no wait";
  EXPECT_LT(clock.now() - before, 20ms);

  FailingTimerTiming timing;
  timing.begin_fine_resolution();
  std::atomic<bool> stop{false};
  Win32Input input;
  const macros::ScanCodeTable scans{};
  macros::Injector injector(stop, timing, input, scans);
  const auto start = timing.now();
  injector.precise_wait(30);
  const auto took = timing.now() - start;
  timing.end_fine_resolution();
  EXPECT_GE(took, 30ms);
  // The first chunk of about 29.8 ms sleeps its whole milliseconds less one; the rest
  // is yielded and spun. Spinning on the failed timer would have slept nothing.
  EXPECT_GE(timing.slept, 27ms);
  std::cout << "[          ] with a failing timer, precise_wait(30 ms) slept "
            << std::chrono::duration<double, std::milli>(timing.slept).count() << " ms, yielded " << timing.yields
            << " times and took " << std::chrono::duration<double, std::micro>(took).count() << " us\n";
}

}  // namespace
}  // namespace tt::platform::windows
