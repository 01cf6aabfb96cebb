// Macros on the real Linux clock and timers: a wait never returns before its time, and
// a worker's action keeps its order and releases what it holds.

#include <gtest/gtest.h>

#include <thread>

#include "support/input_text.hpp"
#include "timing_linux.hpp"
#include "tt/macros/worker.hpp"

namespace tt::macros {
namespace {

using namespace std::chrono_literals;

TEST(MacrosOnTheRealClock, WaitsNeverEndEarlyAndAHeldPickupEndsWithItsTriggerUp) {
  platform::linux_backend::LinuxTiming timing;
  platform::linux_backend::LinuxThreadTuning tuning;
  platform::RecordingInput input(timing, platform::us_keyboard_layout());
  const ScanCodeTable scans = platform::us_keyboard_layout();

  std::atomic<bool> stop{false};
  Injector injector(stop, timing, input, scans);
  for (const double ms : {0.5, 1.0, 3.0}) {
    const auto before = timing.now();
    injector.precise_wait(ms);
    EXPECT_GE(timing.now() - before, std::chrono::nanoseconds(static_cast<std::int64_t>(ms * 1e6))) << ms;
  }

  auto setup = make_macro_shared({Pickup{"E", 0.5}}, MacroIo{timing, input, tuning, scans});
  auto& shared = *setup.shared;
  shared.slots[0].held = true;
  shared.live_workers = 1;
  std::thread(macro_worker, 0, Macro(Pickup{"E", 0.5}), std::move(setup.receivers[0]), setup.shared).detach();
  shared.slots[0].sender.try_send();
  std::this_thread::sleep_for(30ms);
  shared.slots[0].held = false;
  std::this_thread::sleep_for(20ms);
  shared.stop = true;
  while (shared.live_workers.load() > 0) std::this_thread::sleep_for(1ms);

  const auto sent = input.sent();
  ASSERT_GE(sent.size(), 5u);
  for (std::size_t i = 0; i + 1 < sent.size(); ++i) {
    const bool down = i % 2 == 0;
    EXPECT_EQ(testing::text_of(sent[i].record), down ? "E down" : "E up") << i;
    // Each step waits at least the step time: held 0.5 ms, then 0.5 ms before the next.
    EXPECT_GE(sent[i + 1].at - sent[i].at, 500us) << i;
  }
  EXPECT_EQ(testing::text_of(sent.back().record), "E up");  // the closing release
}

}  // namespace
}  // namespace tt::macros
