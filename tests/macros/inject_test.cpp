// Injected events as the system receives them, and waits that take the path their
// length calls for, to the microsecond, on virtual time.

#include <gtest/gtest.h>

#include <limits>

#include "support/input_text.hpp"
#include "support/virtual_timing.hpp"
#include "tt/macros/inject.hpp"

namespace tt::macros {
namespace {

using namespace std::chrono_literals;
using platform::KeyboardInput;
using platform::MouseInput;
using testing::VirtualTiming;

ScanCodeTable test_scans() {
  ScanCodeTable t = platform::us_keyboard_layout();
  t[0x41] = 0xE01E;  // pretend A carried the extended prefix
  t[0x21] = 0;       // and Page Up had no mapping at all
  return t;
}

TEST(InputEvents, KeysCarryTheirScanCodeTheExtendedFlagAndTheEngineTag) {
  const ScanCodeTable scans = test_scans();
  struct Case {
    std::uint16_t vk;
    bool release;
    std::uint16_t scan;
    std::uint32_t flags;
  };
  const Case cases[] = {
      {0x42, false, 0x30, 0x0},  // B: plain
      {0x42, true, 0x30, 0x2},   // release adds KEYUP
      {0x41, false, 0x1E, 0x1},  // the table's 0xE0 prefix makes it extended
      {0x21, false, 0x00, 0x1},  // Page Up is extended even without a mapping
      {0x22, true, 0x51, 0x3},  {0x23, false, 0x4F, 0x1}, {0x24, false, 0x47, 0x1}, {0x25, false, 0x4B, 0x1},
      {0x26, false, 0x48, 0x1}, {0x27, false, 0x4D, 0x1}, {0x28, false, 0x50, 0x1}, {0x2D, false, 0x52, 0x1},
      {0x2E, false, 0x53, 0x1}, {0xA3, false, 0x1D, 0x1}, {0xA5, true, 0x38, 0x3},
      {0xA2, false, 0x1D, 0x0},  // left Control is not
      {0x13, false, 0x1D, 0x0},  // Pause's 0xE1 prefix does not make it extended
  };
  for (const auto& c : cases) {
    const auto record = key_event(KeyId::keyboard(c.vk), c.release, scans);
    ASSERT_TRUE(record) << std::hex << c.vk;
    EXPECT_EQ(std::get<KeyboardInput>(*record), (KeyboardInput{c.vk, c.scan, c.flags, 0, kEngineTag}))
        << std::hex << c.vk;
  }
}

TEST(InputEvents, ButtonsWheelAndMovesFollowTheMouseTable) {
  const ScanCodeTable scans = test_scans();
  struct Case {
    KeyId key;
    bool release;
    std::optional<MouseInput> expect;
  };
  const Case cases[] = {
      {KeyId::button(0), false, MouseInput{0, 0, 0, 0x0002, 0, kEngineTag}},
      {KeyId::button(0), true, MouseInput{0, 0, 0, 0x0004, 0, kEngineTag}},
      {KeyId::button(1), false, MouseInput{0, 0, 0, 0x0008, 0, kEngineTag}},
      {KeyId::button(1), true, MouseInput{0, 0, 0, 0x0010, 0, kEngineTag}},
      {KeyId::button(2), false, MouseInput{0, 0, 0, 0x0020, 0, kEngineTag}},
      {KeyId::button(2), true, MouseInput{0, 0, 0, 0x0040, 0, kEngineTag}},
      {KeyId::button(3), false, MouseInput{0, 0, 1, 0x0080, 0, kEngineTag}},
      {KeyId::button(3), true, MouseInput{0, 0, 1, 0x0100, 0, kEngineTag}},
      {KeyId::button(4), false, MouseInput{0, 0, 2, 0x0080, 0, kEngineTag}},
      {KeyId::button(4), true, MouseInput{0, 0, 2, 0x0100, 0, kEngineTag}},
      {KeyId::wheel(kWheelUp), false, MouseInput{0, 0, 120, 0x0800, 0, kEngineTag}},
      {KeyId::wheel(kWheelDown), false, MouseInput{0, 0, static_cast<std::uint32_t>(-120), 0x0800, 0, kEngineTag}},
      {KeyId::wheel(kWheelUp), true, std::nullopt},  // a notch has no release
  };
  for (const auto& c : cases) {
    const auto record = key_event(c.key, c.release, scans);
    ASSERT_EQ(record.has_value(), c.expect.has_value()) << std::hex << c.key.value;
    if (record) {
      EXPECT_EQ(std::get<MouseInput>(*record), *c.expect) << std::hex << c.key.value;
    }
  }
  EXPECT_EQ(std::get<MouseInput>(mouse_move_event(-5, 7)), (MouseInput{-5, 7, 0, 0x0001, 0, kEngineTag}));
}

// One injector on virtual time, recording what it sends.
struct Bench {
  explicit Bench(VirtualTiming::Costs costs = {}) : timing(costs) {}
  VirtualTiming timing;
  platform::RecordingInput input{timing, platform::us_keyboard_layout()};
  ScanCodeTable scans = platform::us_keyboard_layout();
  std::atomic<bool> stop{false};
  Injector injector{stop, timing, input, scans};
  std::vector<std::string> events() const { return testing::timeline(input.sent()); }
};

TEST(PreciseWait, SleepsOnTheTimerInChunksOfAtMost50MsAndSpinsTheLast200Microseconds) {
  struct Case {
    double ms;
    std::vector<std::int64_t> dues_100ns;
    int relaxes;
  };
  const Case cases[] = {
      {0, {}, 0},
      {-1, {}, 0},
      {0.5, {3000}, 20},                    // 300 µs asleep, 200 µs spun in 10 µs steps
      {0.2, {}, 20},                        // nothing to sleep
      {0.20005, {1}, 20},                   // 50 ns to sleep still sets the timer for one unit
      {120, {500000, 500000, 198000}, 20},  // 50 + 50 + 19.8 ms, then the spin
  };
  for (const auto& c : cases) {
    Bench b;
    b.injector.precise_wait(c.ms);
    const auto counts = b.timing.counts();
    std::vector<std::int64_t> dues;
    for (const auto d : counts.timer_dues) dues.push_back(d.count());
    EXPECT_EQ(dues, c.dues_100ns) << c.ms;
    EXPECT_EQ(counts.relaxes, c.relaxes) << c.ms;
    EXPECT_EQ(counts.yields + counts.sleeps, 0) << c.ms;
    const auto expect_end = c.ms > 0 ? std::chrono::nanoseconds(static_cast<std::int64_t>(c.ms * 1e6)) : 0ns;
    EXPECT_GE(b.timing.now(), expect_end) << c.ms;
    EXPECT_LT(b.timing.now(), expect_end + 10us) << c.ms;
  }
}

TEST(PreciseWait, KeepsItsDeadlineWhenTheTimerWakesLate) {
  Bench b({.timer_late = 150us});
  b.injector.precise_wait(10);
  // 9.8 ms asked, woken at 9.95 ms: the rest is spun, not slept again.
  EXPECT_EQ(b.timing.counts().timer_waits, 1);
  EXPECT_EQ(b.timing.counts().relaxes, 5);
  EXPECT_EQ(b.timing.now(), 10ms);
}

TEST(PreciseWait, WithoutATimerYieldsShortChunksAndSleepsLongOnesWithAMillisecondToSpare) {
  Bench b;
  b.timing.no_timer();
  b.injector.precise_wait(5);
  const auto counts = b.timing.counts();
  EXPECT_EQ(counts.timers_created, 1);
  EXPECT_EQ(counts.slept, std::vector<std::chrono::nanoseconds>{3ms});  // chunk 4.8 ms, less 1 ms, rounded down
  EXPECT_EQ(counts.yields, 18);  // then chunks of 1.8 ms down to 100 µs, 100 µs per yield
  EXPECT_EQ(counts.relaxes, 20);
  EXPECT_EQ(b.timing.now(), 5ms);

  b.injector.precise_wait(1);  // a failed timer is never asked for again
  EXPECT_EQ(b.timing.counts().timers_created, 1);
}

// Sleep wakes up to a millisecond after the time asked for, so the fallback asks for the
// whole milliseconds of the chunk less one, rounded down; rounding up would spend the
// margin before the sleeper even wakes.
TEST(PreciseWait, TheFallbackSleepsTheWholeMillisecondsOfAChunkLessOneRoundedDown) {
  const std::pair<std::chrono::nanoseconds, std::chrono::milliseconds> cases[] = {
      {1500us, 0ms},  // yielded, not slept
      {1501us, 0ms},  // less than a whole millisecond to sleep: yielded too
      {1999us, 0ms}, {2000us, 1ms}, {4210us, 3ms}, {4999us, 3ms}, {5000us, 4ms}, {50ms, 49ms},
  };
  for (const auto& [chunk, sleep] : cases) {
    EXPECT_EQ(fallback_sleep(chunk), sleep) << chunk.count() << " ns";
  }
}

TEST(PreciseWait, WithoutATimerSleepsThatWakeAlmostAMillisecondLateStillEndOnTheDeadline) {
  struct Case {
    double ms;
    std::vector<std::chrono::nanoseconds> slept;
  };
  const Case cases[] = {
      {4.41, {3ms}},      // a 4.21 ms chunk sleeps 3 ms, not 4
      {2.2, {1ms}},       // a 2 ms chunk sleeps 1 ms
      {2.19, {}},         // a 1.99 ms chunk is yielded away
      {1.7, {}},
      {60, {49ms, 8ms}},  // 50 ms, then what is left after the late wake
  };
  for (const Case& c : cases) {
    Bench b({.sleep_late = 990us});
    b.timing.no_timer();
    b.injector.precise_wait(c.ms);
    EXPECT_EQ(b.timing.counts().slept, c.slept) << c.ms;
    const auto deadline = std::chrono::nanoseconds(static_cast<std::int64_t>(c.ms * 1e6));
    EXPECT_GE(b.timing.now(), deadline) << c.ms;
    EXPECT_LT(b.timing.now(), deadline + 10us) << c.ms << " ms: woken late";
  }
}

TEST(PreciseWait, ATimerThatCannotBeSetFallsBackForThatPassOnly) {
  Bench b;
  b.timing.refuse_timer_settings(1);
  b.injector.precise_wait(3);
  const auto counts = b.timing.counts();
  EXPECT_EQ(counts.timer_refusals, 1);
  EXPECT_EQ(counts.slept, std::vector<std::chrono::nanoseconds>{1ms});  // 2.8 ms chunk less 1 ms, rounded down
  EXPECT_EQ(counts.timer_waits, 1);                                         // the next pass has its timer again
  EXPECT_EQ(b.timing.now(), 3ms);
}

TEST(PreciseWait, NotANumberInfinityAndHugeTimesNeverOverflowAndAStopEndsThem) {
  const double asks[] = {std::numeric_limits<double>::quiet_NaN(), -std::numeric_limits<double>::infinity(),
                         std::numeric_limits<double>::infinity(), 1e300};
  for (const double ms : asks) {
    Bench b;
    b.timing.at(120ms, [&] { b.stop = true; });
    b.injector.precise_wait(ms);
    EXPECT_LE(b.timing.now(), 150ms) << ms;  // the stop is seen at the end of its 50 ms chunk
  }
}

TEST(PreciseWait, AStopIsSeenAfterTheChunkItFallsInAndBeforeAnyWaitOnceSet) {
  Bench b;
  b.timing.at(70ms, [&] { b.stop = true; });
  b.injector.precise_wait(180);
  EXPECT_EQ(b.timing.now(), 100ms);
  b.injector.precise_wait(5);
  EXPECT_EQ(b.timing.now(), 100ms);
}

TEST(Taps, PressHoldReleaseThenWaitAndNotchesHaveNoRelease) {
  Bench b;
  b.injector.tap_key(KeyId::keyboard('A'), 5, 3);
  b.injector.tap_key(KeyId::wheel(kWheelDown), 5, 3);
  b.injector.tap_optional_key(std::nullopt);
  b.injector.tap_optional_key(KeyId::button(1));
  b.injector.finish_with_pump(std::nullopt);
  b.injector.finish_with_pump(KeyId::keyboard('Q'));
  EXPECT_EQ(b.events(), (std::vector<std::string>{"0.000 A down", "5.000 A up", "8.000 wheel -120",
                                                  "11.000 RMB down", "31.000 RMB up", "43.000 Q down",
                                                  "63.000 Q up"}));
}

TEST(Taps, AfterAStopPressAndReleaseGoBackToBack) {
  Bench b;
  b.stop = true;
  b.injector.tap_key(KeyId::keyboard('A'), 50, 50);
  b.injector.finish_with_pump(KeyId::button(0));
  EXPECT_EQ(b.events(), (std::vector<std::string>{"0.000 A down", "0.000 A up", "0.000 LMB down", "0.000 LMB up"}));
}

TEST(Taps, WhatIsStillHeldIsReleasedInPressOrder) {
  Bench b;
  b.injector.send_input_event(KeyId::button(0), false);
  b.injector.send_input_event(KeyId::keyboard('E'), false);
  b.injector.send_input_event(KeyId::keyboard('E'), false);  // pressed twice, held once
  b.injector.send_input_event(KeyId::keyboard('Q'), false);
  b.injector.send_input_event(KeyId::button(0), true);
  b.injector.send_input_event(KeyId::wheel(kWheelUp), false);
  EXPECT_TRUE(b.injector.holds(KeyId::keyboard('E')));
  EXPECT_FALSE(b.injector.holds(KeyId::button(0)));
  b.input.clear();
  b.injector.release_held();
  EXPECT_EQ(b.events(), (std::vector<std::string>{"0.000 E up", "0.000 Q up"}));
  b.input.clear();
  b.injector.release_held();
  EXPECT_TRUE(b.events().empty());
}

}  // namespace
}  // namespace tt::macros
