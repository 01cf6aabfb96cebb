// The seven actions event by event on virtual time, what a stop or a pause leaves
// behind, the trigger channel's single slot, and the worker's life on real threads.

#include <gtest/gtest.h>

#include <map>
#include <thread>

#include "support/input_text.hpp"
#include "support/virtual_timing.hpp"
#include "tt/macros/worker.hpp"

namespace tt::macros {
namespace {

using namespace std::chrono_literals;
using testing::VirtualTiming;
using Events = std::vector<std::string>;

class CountingTuning final : public platform::ThreadTuning {
 public:
  void raise_to_time_critical() noexcept override { ++raised; }
  void join_games_task() noexcept override { ++joined; }
  void name_current_thread(const char*) noexcept override {}
  std::atomic<int> raised{0}, joined{0};
};

// One macro's shared state on virtual time, its trigger down from 0 unless told.
struct Stage {
  explicit Stage(Macro m) : macro(std::move(m)) {
    setup = make_macro_shared({macro}, MacroIo{timing, input, tuning, scans});
  }
  MacroSlot& slot() { return setup.shared->slots[0]; }
  MacroShared& shared() { return *setup.shared; }
  void hold_until(std::chrono::nanoseconds t) {
    slot().held = true;
    timing.at(t, [this] { slot().held = false; });
  }
  void notch_at(std::chrono::nanoseconds t) {
    timing.at(t, [this, t] { slot().last_wheel_ms = static_cast<std::uint64_t>(t / 1ms); });
  }
  Events run() {
    Injector injector(shared().stop, timing, input, scans);
    run_action(injector, shared(), 0, resolve_macro(macro));
    return testing::timeline(input.sent());
  }

  Macro macro;
  VirtualTiming timing;
  platform::RecordingInput input{timing, platform::us_keyboard_layout()};
  ScanCodeTable scans = platform::us_keyboard_layout();
  CountingTuning tuning;
  MacroSetup setup;
};

std::string at(double ms, std::string_view what) { return fmt::format("{:.3f} {}", ms, what); }

TEST(MacroActions, HoldAndTapKindsSendTheirEventsAtExactTimes) {
  struct Case {
    std::string_view what;
    Macro macro;
    std::chrono::nanoseconds held_until;
    Events expect;
  };
  const Case cases[] = {
      {"DragHold with sprint and pump, released at 40.5 ms",
       DragHold{"E", "LMB", 5, "SHIFT", "Q"}, 40500us,
       {at(0, "vkA0 down"), at(20, "vkA0 up"), at(25, "LMB down"), at(41, "LMB up"), at(53, "Q down"),
        at(73, "Q up")}},
      {"Double alternates trigger and select, then releases both", Double{"E", "R", 2, 3, std::nullopt, std::nullopt},
       12ms,
       {at(0, "E down"), at(2, "E up"), at(5, "R down"), at(7, "R up"), at(10, "E down"), at(12, "E up"),
        at(15, "R up"), at(15, "E up")}},
      {"Extras without pump only taps sprint", Extras{"E", "SHIFT", std::nullopt}, 500ms,
       {at(0, "vkA0 down"), at(20, "vkA0 up")}},
      {"Extras with pump waits for the release", Extras{"E", std::nullopt, "Q"}, 30ms,
       {at(42, "Q down"), at(62, "Q up")}},
      {"Shotgun makes one pass whatever the trigger does", Shotgun{"E", {"1", "2", "3"}, 2}, 0ms,
       {at(0, "1 down"), at(2, "1 up"), at(4, "2 down"), at(6, "2 up"), at(8, "3 down"), at(10, "3 up")}},
      {"Pickup taps the trigger itself and releases it at the end", Pickup{"E", 3}, 7ms,
       {at(0, "E down"), at(3, "E up"), at(6, "E down"), at(9, "E up"), at(12, "E up")}},
      {"Instant taps at least once even when the trigger is already up", Instant{"E", "B", 4}, 0ms,
       {at(0, "B down"), at(4, "B up")}},
  };
  for (const auto& c : cases) {
    Stage s(c.macro);
    if (c.held_until > 0ms) s.hold_until(c.held_until);
    EXPECT_EQ(s.run(), c.expect) << c.what;
  }
}

TEST(MacroActions, DragBounceMovesTenStepsEachWayWhileHeld) {
  Stage s(DragBounce{"E", "LMB", 1, 0, 5, 10, std::nullopt, std::nullopt});
  s.hold_until(255ms);
  Events expect{at(10, "LMB down")};
  for (int i = 0; i < 24; ++i) {
    const int dir = (i / 10) % 2 == 0 ? 5 : -5;
    expect.push_back(at(20 + 10 * i, fmt::format("move {},0", dir)));
  }
  expect.push_back(at(260, "LMB up"));
  EXPECT_EQ(s.run(), expect);

  Stage still(DragBounce{"E", "LMB", 0, 0, 7, 10, std::nullopt, std::nullopt});
  still.hold_until(35ms);
  EXPECT_EQ(still.run(), (Events{at(10, "LMB down"), at(20, "move 0,0"), at(30, "move 0,0"), at(40, "LMB up")}));
}

TEST(MacroActions, AWheelTriggerStaysActiveFor149MsAfterEachNotch) {
  Stage s(Instant{"WHEELUP", "B", 10});
  // Taps start every 20 ms while the last notch (at 0, then at 100) is at most 149 ms old.
  s.notch_at(100ms);
  Events expect;
  for (int t = 0; t <= 240; t += 20) {
    expect.push_back(at(t, "B down"));
    expect.push_back(at(t + 10, "B up"));
  }
  EXPECT_EQ(s.run(), expect);

  Stage edge(Instant{"WHEELDOWN", "B", 10});
  edge.slot().last_wheel_ms = 0;
  edge.timing.advance(149999us);
  EXPECT_TRUE(trigger_active(edge.shared(), 0));
  edge.timing.advance(1us);
  EXPECT_FALSE(trigger_active(edge.shared(), 0));
  edge.slot().last_wheel_ms = 200;  // a notch newer than the clock counts as now
  EXPECT_TRUE(trigger_active(edge.shared(), 0));
}

// A wait notices the stop at the end of the timer chunk it falls in.
TEST(MacroActions, AStopMidActionReleasesWhatIsHeldAndPumpsAtOnce) {
  struct Case {
    std::string_view what;
    Macro macro;
    std::chrono::nanoseconds stop_at;
    Events expect;
  };
  const Case cases[] = {
      {"DragHold", DragHold{"E", "LMB", 5, std::nullopt, "Q"}, 30500us,
       {at(5, "LMB down"), at(30.8, "LMB up"), at(30.8, "Q down"), at(30.8, "Q up")}},
      {"DragBounce", DragBounce{"E", "RMB", 1, 1, 3, 10, std::nullopt, "Q"}, 25ms,
       {at(10, "RMB down"), at(20, "move 3,3"), at(29.8, "RMB up"), at(29.8, "Q down"), at(29.8, "Q up")}},
      {"Double inside a hold", Double{"E", "R", 10, 10, std::nullopt, std::nullopt}, 24ms,
       {at(0, "E down"), at(10, "E up"), at(20, "R down"), at(29.8, "R up"), at(29.8, "R up"), at(29.8, "E up")}},
      {"Shotgun between keys", Shotgun{"E", {"1", "2", "3"}, 10}, 25ms,
       {at(0, "1 down"), at(10, "1 up"), at(20, "2 down"), at(29.8, "2 up")}},
      {"Pickup", Pickup{"XBUTTON2", 10}, 5ms, {at(0, "X2 down"), at(9.8, "X2 up"), at(9.8, "X2 up")}},
  };
  for (const auto& c : cases) {
    Stage s(c.macro);
    s.slot().held = true;  // never released: only the stop ends it
    s.timing.at(c.stop_at, [&s] { s.shared().stop = true; });
    EXPECT_EQ(s.run(), c.expect) << c.what;
  }
}

TEST(MacroActions, APauseDoesNotCutAnActionWhichEndsAtTheReleaseWithNothingHeld) {
  Stage s(DragHold{"E", "LMB", 5, std::nullopt, std::nullopt});
  s.hold_until(20ms);
  s.timing.at(10ms, [&s] { s.shared().paused = true; });
  EXPECT_EQ(s.run(), (Events{at(5, "LMB down"), at(20, "LMB up")}));
}

TEST(MacroShared, EachSlotHasItsResolvedTriggerAndTheKindsSwallowRule) {
  VirtualTiming timing;
  timing.advance(5ms);
  platform::RecordingInput input{timing, platform::us_keyboard_layout()};
  const ScanCodeTable scans{};
  CountingTuning tuning;
  const std::vector<Macro> plan = {
      DragBounce{"a", "LMB", 1, 0, 1, 5, std::nullopt, std::nullopt},
      DragHold{"B", "LMB", 5, std::nullopt, std::nullopt},
      Double{" rmb ", "Q", 5, 5, std::nullopt, std::nullopt},
      Extras{"WheelUp", std::nullopt, std::nullopt},
      Instant{"D", "Q", 5},
      Shotgun{"XBUTTON2", {"1"}, 5},
      Pickup{"ALT", 5},
  };
  const auto setup = make_macro_shared(plan, MacroIo{timing, input, tuning, scans});
  const std::pair<KeyId, bool> expect[] = {
      {KeyId::keyboard('A'), false}, {KeyId::keyboard('B'), false}, {KeyId::button(1), true},
      {KeyId::wheel(kWheelUp), false}, {KeyId::keyboard('D'), false}, {KeyId::button(4), true},
      {KeyId::keyboard(0xA4), true},
  };
  ASSERT_EQ(setup.shared->slots.size(), std::size(expect));
  ASSERT_EQ(setup.receivers.size(), std::size(expect));
  for (std::size_t i = 0; i < std::size(expect); ++i) {
    EXPECT_EQ(setup.shared->slots[i].trigger, expect[i].first) << i;
    EXPECT_EQ(setup.shared->slots[i].block, expect[i].second) << i;
    EXPECT_FALSE(setup.shared->slots[i].held.load()) << i;
  }
  // Wheel times count whole milliseconds from the engine's start, rounded down.
  EXPECT_EQ(setup.shared->started, 5ms);
  EXPECT_EQ(elapsed_ms(*setup.shared, 5ms + 1999999ns), 1u);
  EXPECT_EQ(elapsed_ms(*setup.shared, 4ms), 0u);
  // Each slot's sender reaches its own receiver only.
  EXPECT_TRUE(setup.shared->slots[3].sender.try_send());
  EXPECT_FALSE(setup.receivers[2].try_receive());
  EXPECT_TRUE(setup.receivers[3].try_receive());
}

TEST(TriggerChannel, HoldsOneSignalDropsTheRestAndClosesWithItsLastSender) {
  auto [sender, receiver] = make_trigger_channel();
  EXPECT_TRUE(sender.try_send());
  EXPECT_FALSE(sender.try_send());  // one already waits: dropped, never queued
  EXPECT_EQ(receiver.receive_for(0ms), TriggerReceiver::Outcome::signal);
  EXPECT_EQ(receiver.receive_for(1ms), TriggerReceiver::Outcome::timeout);
  EXPECT_TRUE(sender.try_send());
  EXPECT_TRUE(receiver.try_receive());
  EXPECT_FALSE(receiver.try_receive());

  EXPECT_TRUE(sender.try_send());
  { TriggerSender gone = std::move(sender); }
  EXPECT_EQ(receiver.receive_for(1s), TriggerReceiver::Outcome::signal);  // a pending signal comes first
  EXPECT_EQ(receiver.receive_for(1s), TriggerReceiver::Outcome::closed);
}

TEST(TriggerChannel, WakesAWaitingReceiverFromAnotherThread) {
  auto [sender, receiver] = make_trigger_channel();
  EXPECT_FALSE(sender.receiver_waiting()) << "nobody receives yet";
  std::thread hook([&sender = sender] {
    while (!sender.receiver_waiting()) std::this_thread::yield();
    sender.try_send();
    EXPECT_FALSE(sender.receiver_waiting()) << "a signal is pending or taken";
  });
  EXPECT_EQ(receiver.receive_for(10s), TriggerReceiver::Outcome::signal);
  hook.join();
  EXPECT_FALSE(sender.receiver_waiting());
  EXPECT_TRUE(sender.try_send());
  EXPECT_FALSE(sender.receiver_waiting()) << "a signal waits for the next receive";
}

// Workers on real threads, their actions on virtual time.
struct Crew {
  explicit Crew(std::vector<Macro> m) : macros(std::move(m)) {
    setup = make_macro_shared(macros, MacroIo{timing, input, tuning, scans});
  }
  ~Crew() {
    setup.shared->stop = true;
    wait_for_workers();
  }
  void start() {
    for (std::size_t i = 0; i < macros.size(); ++i) {
      setup.shared->live_workers.fetch_add(1);
      std::thread(macro_worker, i, macros[i], std::move(setup.receivers[i]), setup.shared).detach();
    }
  }
  bool wait_for_workers() {
    for (int i = 0; i < 500 && setup.shared->live_workers.load() > 0; ++i) std::this_thread::sleep_for(10ms);
    return setup.shared->live_workers.load() == 0;
  }
  bool wait_for_events(std::size_t n) {
    for (int i = 0; i < 500 && input.count() < n; ++i) std::this_thread::sleep_for(10ms);
    return input.count() >= n;
  }
  std::vector<Macro> macros;
  VirtualTiming timing;
  platform::RecordingInput input{timing, platform::us_keyboard_layout()};
  ScanCodeTable scans = platform::us_keyboard_layout();
  CountingTuning tuning;
  MacroSetup setup;
};

TEST(MacroWorkers, APressDuringAPassIsDiscardedNotReplayed) {
  Crew crew({Shotgun{"E", {"1", "2"}, 5}});
  auto& slot = crew.setup.shared->slots[0];
  // The hook signals again in the middle of the pass (virtual 7 ms).
  crew.timing.at(7ms, [&slot] { slot.sender.try_send(); });
  crew.start();
  ASSERT_TRUE(slot.sender.try_send());
  ASSERT_TRUE(crew.wait_for_events(4));
  // The worker waits again with nothing pending only once the pass has ended and what
  // came during it is drained: had the signal been kept, a second pass would run first.
  for (int i = 0; i < 500 && !slot.sender.receiver_waiting(); ++i) std::this_thread::sleep_for(10ms);
  ASSERT_TRUE(slot.sender.receiver_waiting());
  EXPECT_EQ(testing::timeline(crew.input.sent()),
            (Events{at(0, "1 down"), at(5, "1 up"), at(10, "2 down"), at(15, "2 up")}));

  ASSERT_TRUE(slot.sender.try_send());  // a press after the pass starts the next one
  ASSERT_TRUE(crew.wait_for_events(8));
  EXPECT_EQ(crew.input.count(), 8u);
}

TEST(MacroWorkers, EachTunesItsThreadMakesItsTimerAndEndsSoonAfterAStop) {
  Crew crew({Pickup{"A", 5}, Pickup{"B", 5}, Extras{"C", std::nullopt, std::nullopt}});
  crew.start();
  for (int i = 0; i < 500 && crew.timing.counts().timers_created < 3; ++i) std::this_thread::sleep_for(1ms);
  EXPECT_EQ(crew.timing.counts().timers_created, 3);  // before any action
  const auto stopped = std::chrono::steady_clock::now();
  crew.setup.shared->stop = true;
  ASSERT_TRUE(crew.wait_for_workers());
  EXPECT_LT(std::chrono::steady_clock::now() - stopped, 2s);  // idle workers wake every 100 ms
  EXPECT_EQ(crew.tuning.raised.load(), 3);
  EXPECT_EQ(crew.tuning.joined.load(), 3);
  EXPECT_EQ(crew.input.count(), 0u);
}

TEST(MacroWorkers, AStopDuringAHeldActionReleasesEverythingBeforeTheWorkerEnds) {
  Crew crew({DragHold{"E", "LMB", 5, std::nullopt, "Q"}, Double{"R", "T", 3, 3, std::nullopt, std::nullopt}});
  auto& shared = *crew.setup.shared;
  shared.slots[0].held = true;
  shared.slots[1].held = true;
  crew.timing.at(200ms, [&shared] { shared.stop = true; });
  crew.start();
  shared.slots[0].sender.try_send();
  shared.slots[1].sender.try_send();
  ASSERT_TRUE(crew.wait_for_workers());
  const auto events = testing::timeline(crew.input.sent());
  ASSERT_FALSE(events.empty());
  // Every key and button that went down came back up.
  std::map<std::string, int> state;
  for (const auto& e : events) {
    const auto space = e.find(' ');
    const auto last = e.rfind(' ');
    const std::string key = e.substr(space + 1, last - space - 1);
    state[key] = e.ends_with(" down") ? 1 : 0;
  }
  for (const auto& [key, is_down] : state) EXPECT_EQ(is_down, 0) << key;
}

}  // namespace
}  // namespace tt::macros
