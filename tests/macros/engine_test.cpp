// The macro engine end to end on the scripted hook host: physical key presses walk the
// hook chain, the hook thread swallows or passes them and wakes the workers, whose
// injected events walk the chain back, all on one timeline. Start, stop and status with
// their consent box, and what a failed start, a lost quit message or a paused trigger
// may not leave behind.

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <thread>

#include "hooks_linux.hpp"
#include "support/fakes.hpp"
#include "support/hook_gate.hpp"
#include "support/virtual_timing.hpp"
#include "tt/agent/tool_routes.hpp"
#include "tt/macros/engine.hpp"
#include "tt/macros/inject.hpp"

namespace tt::macros {
namespace {

using namespace std::chrono_literals;
using platform::linux_backend::ScriptedHookHost;
using Verdict = ScriptedHookHost::Verdict;
using Lines = std::vector<std::string>;
namespace msg = platform::hook_msg;

class NoTuning final : public platform::ThreadTuning {
 public:
  void raise_to_time_critical() noexcept override {}
  void join_games_task() noexcept override {}
  void name_current_thread(const char*) noexcept override {}
};

// The system's own view of the keys, kept by a test from the verdicts on the events it
// feeds a hook slot directly; the slot reads it when an engine is published and for
// each event it judges while one is.
struct SystemView final : platform::InputHooks {
  platform::HookHandle install_keyboard_hook(platform::KeyboardHookProc) noexcept override { return nullptr; }
  platform::HookHandle install_mouse_hook(platform::MouseHookProc) noexcept override { return nullptr; }
  void uninstall(platform::HookHandle) noexcept override {}
  void prepare_message_queue(std::chrono::milliseconds) noexcept override {}
  int get_message() noexcept override { return 0; }
  void post_quit_message() noexcept override {}
  bool post_quit(std::uint32_t) noexcept override { return true; }
  std::uint32_t current_thread_id() noexcept override { return 1; }
  bool is_key_down(std::uint8_t vk) noexcept override {
    const auto it = seen.find(vk);
    return it != seen.end() && it->second == "down";
  }
  std::map<std::uint8_t, std::string_view> seen;  // the last event of each key that reached the system
};

// Real threads, counted while they run; the k-th start (from 1) can be made to fail.
class CountingStarter final : public ThreadStarter {
 public:
  Result<std::thread> start(std::string name, std::function<void()> body) override {
    {
      const std::lock_guard lock(mutex_);
      names_.push_back(name);
      if (names_.size() == fail_at_) return fail("Resource temporarily unavailable");
    }
    ++alive;
    return std::thread([this, body = std::move(body)] {
      body();
      --alive;
    });
  }
  void fail_at(std::size_t k) {
    const std::lock_guard lock(mutex_);
    fail_at_ = k;
  }
  std::vector<std::string> names() const {
    const std::lock_guard lock(mutex_);
    return names_;
  }
  bool wait_for_none(std::chrono::milliseconds limit = 5s) const {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (alive.load() > 0 && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(1ms);
    return alive.load() == 0;
  }
  std::atomic<int> alive{0};

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> names_;
  std::size_t fail_at_ = 0;
};

// One engine slot with everything it runs on, on virtual time.
struct Rig {
  explicit Rig(std::chrono::nanoseconds report_limit = 5s,
               std::deque<int> answers = {platform::box::yes, platform::box::yes, platform::box::yes})
      : boxes(std::move(answers)),
        control(EngineServices{timing, *input, tuning, host, threads, scans, boxes, report_limit}) {}
  ~Rig() {
    stop_macros_before_exit(control, 5s);
    EXPECT_TRUE(threads.wait_for_none()) << "an engine thread outlived its test";
  }

  Result<MacroStatus> start(std::vector<Macro> macros, std::string_view site = "rereva.example") {
    return agent::agent_start_macros(control, Plan{std::move(macros)}, prompt, site);
  }
  bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit = 5s) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!done() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(1ms);
    return done();
  }
  bool hook_thread_ended() {
    const auto lock = control.lock_macro_engine();
    const auto& engine = control.slot(lock);
    return !engine || engine->hook_start->has_ended();
  }
  std::uint32_t hook_thread_id() {
    const auto lock = control.lock_macro_engine();
    return control.slot(lock) ? control.slot(lock)->hook_thread_id : 0;
  }
  // Whether macro i's worker waits for its trigger with no signal pending, so that a
  // press now starts its action.
  bool worker_idle(std::size_t i = 0) {
    const auto lock = control.lock_macro_engine();
    const auto& engine = control.slot(lock);
    return engine && engine->shared->slots[i].sender.receiver_waiting();
  }

  const bool fresh_slot = (reset_process_hook_slot(), true);
  testing::VirtualTiming timing;
  platform::RecordingInput recorded{timing, platform::us_keyboard_layout()};
  ScriptedHookHost host{timing};
  std::unique_ptr<platform::Input> input = host.loopback(recorded);
  NoTuning tuning;
  CountingStarter threads;
  ScanCodes scans;
  testing::ScriptedMessageBoxes boxes;
  consent::PromptLock prompt;
  MacroControl control;
};

constexpr MacroStatus kIdle{false, false, 0};

TEST(MacroEngine, ABlockingTriggerIsSwallowedWhileTheWorkersInjectedEventsPass) {
  Rig rig;
  ASSERT_EQ(rig.start({Pickup{"E", 3}}), (MacroStatus{true, false, 1}));
  ASSERT_TRUE(rig.host.wait_for_hooks(2, 5s));
  // Released between two of the worker's taps, while the system holds E up.
  rig.timing.at(10ms, [&] { rig.host.release('E'); });
  EXPECT_EQ(rig.host.press('E'), Verdict::swallowed);
  ASSERT_TRUE(rig.wait_until([&] { return rig.recorded.count() >= 5; }));
  stop_macros(rig.control);
  // The worker's last event is recorded before it walks the hook chain: its verdict is
  // on the timeline once the worker has ended.
  ASSERT_TRUE(rig.threads.wait_for_none());
  EXPECT_EQ(rig.host.timeline(), (Lines{"0.000 physical E down swallowed", "0.000 injected E down passed",
                                        "3.000 injected E up passed", "6.000 injected E down passed",
                                        "9.000 injected E up passed", "11.800 physical E up swallowed",
                                        "12.000 injected E up passed"}));
}

TEST(MacroEngine, APassingTriggerReachesTheGameBesideTheActionsEvents) {
  Rig rig;
  ASSERT_TRUE(rig.start({DragHold{"RMB", "LMB", 5, std::nullopt, "Q"}}));
  rig.timing.at(20ms, [&] { rig.host.mouse(msg::right_up); });
  EXPECT_EQ(rig.host.mouse(msg::right_down), Verdict::passed);
  ASSERT_TRUE(rig.wait_until([&] { return rig.recorded.count() >= 4; }));
  stop_macros(rig.control);
  ASSERT_TRUE(rig.threads.wait_for_none());
  EXPECT_EQ(rig.host.timeline(),
            (Lines{"0.000 physical RMB down passed", "5.000 injected LMB down passed", "20.000 physical RMB up passed",
                   "20.000 injected LMB up passed", "32.000 injected Q down passed", "52.000 injected Q up passed"}));
  EXPECT_FALSE(rig.host.is_key_down(0x02)) << "the press reached the system before its release";
}

TEST(MacroEngine, F9StopsTheEngineAndEndsTheHookThreadEvenWhilePaused) {
  Rig rig;
  ASSERT_TRUE(rig.start({Instant{"E", "B", 2}}));
  EXPECT_EQ(rig.host.press(0x77), Verdict::swallowed);
  EXPECT_EQ(rig.host.release(0x77), Verdict::swallowed);
  EXPECT_EQ(macro_status(rig.control), (MacroStatus{true, true, 1}));
  EXPECT_EQ(rig.host.press('E'), Verdict::passed);  // paused: no action
  EXPECT_EQ(rig.host.press(0x78), Verdict::swallowed);
  EXPECT_EQ(macro_status(rig.control), kIdle);
  EXPECT_TRUE(rig.host.wait_for_hooks(0, 5s));
  EXPECT_TRUE(rig.wait_until([&] { return rig.hook_thread_ended(); }));
  EXPECT_EQ(rig.host.press(0x78), Verdict::passed);  // no hook any more
  EXPECT_EQ(rig.recorded.count(), 0u);
  // The record stays until the next stop, which posts no quit message to the ended
  // thread: its id may belong to another thread by now.
  stop_macros(rig.control);
  EXPECT_TRUE(rig.host.quit_posts().empty());
}

TEST(MacroEngine, AStopPostsOneQuitToTheHookThreadAndJoinsIt) {
  Rig rig;
  ASSERT_TRUE(rig.start({Instant{"E", "B", 2}}));
  const std::uint32_t id = rig.hook_thread_id();
  stop_macros(rig.control);
  EXPECT_EQ(rig.host.quit_posts(), std::vector<std::uint32_t>{id});
  EXPECT_EQ(rig.host.hook_count(), 0u);
  EXPECT_EQ(rig.timing.counts().fine_resolution, 0);  // raised and restored
  EXPECT_EQ(process_hook_slot().current(), nullptr);
  EXPECT_EQ(macro_status(rig.control), kIdle);
  EXPECT_EQ(agent::agent_macro_status_reply(macro_status(rig.control)), R"({"running":false,"paused":false,"count":0})");
}

// The dispatch rules without threads: each step is a key, down or up, and whether the
// hook swallows it.
TEST(HookDispatch, PauseStopTriggersAndTheirReleasesFollowTheRules) {
  struct Step {
    KeyId key;
    bool press;
    bool swallowed;
  };
  const KeyId f8 = KeyId::keyboard(kVkF8), f9 = KeyId::keyboard(kVkF9), e = KeyId::keyboard('E'),
              r = KeyId::keyboard('R'), x = KeyId::keyboard('X');
  struct Case {
    std::string_view what;
    std::vector<Step> steps;
    bool paused, stopped;
    int signals;  // E's worker woken this often (each pending signal counts once)
  };
  const Case cases[] = {
      {"blocking trigger: press and release swallowed, auto-repeat signals once",
       {{e, true, true}, {e, true, true}, {e, false, true}}, false, false, 1},
      {"passing trigger and other keys pass", {{r, true, false}, {r, false, false}, {x, true, false}}, false, false, 0},
      {"F8 twice resumes; both swallowed", {{f8, true, true}, {f8, false, true}, {f8, true, true}, {f8, false, true}},
       false, false, 0},
      {"F8 held down flips with each auto-repeat", {{f8, true, true}, {f8, true, true}, {f8, true, true}}, true, false,
       0},
      {"paused: a trigger press passes and wakes nothing", {{f8, true, true}, {e, true, false}, {e, false, false}},
       true, false, 0},
      {"pressed while paused, released after resuming: the release reaches the system too",
       {{f8, true, true}, {e, true, false}, {f8, true, true}, {e, false, false}}, false, false, 0},
      {"pressed while paused, auto-repeat after resuming: it passes and wakes nothing, and so does the release",
       {{f8, true, true}, {e, true, false}, {f8, true, true}, {e, true, false}, {e, false, false}}, false, false, 0},
      {"auto-repeat while paused, then resumed: later auto-repeats and the release pass",
       {{e, true, true}, {f8, true, true}, {e, true, false}, {f8, true, true}, {e, true, false}, {e, false, false}},
       false, false, 1},
      {"pressed, then paused and released: the release passes",
       {{e, true, true}, {f8, true, true}, {e, false, false}}, true, false, 1},
      {"F9 stops while paused and its release is swallowed", {{f8, true, true}, {f9, true, true}, {f9, false, true}},
       true, true, 0},
  };
  for (const auto& c : cases) {
    testing::VirtualTiming timing;
    platform::RecordingInput input{timing, platform::us_keyboard_layout()};
    ScriptedHookHost hooks{timing};
    NoTuning tuning;
    const ScanCodeTable scans = platform::us_keyboard_layout();
    MacroSetup setup = make_macro_shared({Double{"E", "Q", 5, 5, std::nullopt, std::nullopt},
                                          Instant{"R", "B", 5}},
                                         MacroIo{timing, input, tuning, scans});
    HookSlot slot;
    slot.publish(setup.shared, hooks);
    int signals = 0;
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
      EXPECT_EQ(slot.dispatch(c.steps[i].key, c.steps[i].press), c.steps[i].swallowed) << c.what << ", step " << i;
      signals += setup.receivers[0].try_receive() ? 1 : 0;
    }
    EXPECT_EQ(setup.shared->paused.load(), c.paused) << c.what;
    EXPECT_EQ(setup.shared->stop.load(), c.stopped) << c.what;
    EXPECT_EQ(signals, c.signals) << c.what;
    EXPECT_FALSE(setup.shared->slots[0].held.load()) << c.what << ": every release clears held";
  }
}

// Whatever engines come and go, a key whose press reached the system reaches it up
// again: the hook follows each key from its press to its release, also while no engine
// is in the slot, asks the system what it holds down, and swallows a release only while
// the system holds the key up and it swallowed the press it ends. A press after a
// release the hook saw since the engine was published, or after the engine's own press
// of a key the system held up, is a new one, though the system holds the key down for
// that other press; an auto-repeat of a press the system took stays one. Each row runs
// on a keyboard and a mouse-button trigger, over every pairing of a kind that hides its
// trigger with one that lets it through.
TEST(HookDispatch, AKeyThatWentDownForTheSystemComesUpForItWhateverEnginesComeAndGo) {
  enum class Op {
    press, release, f8_press, f8_release, f9_press, f9_release, start_blocking, start_passing, stop,
    let_go,  // another program's hook lets the events it holds go on to the system, in order
  };
  using enum Op;
  // How a key event reaches the system. The system takes an event only once every hook
  // has answered for it, so one that another program's hook holds reaches it late.
  enum class Path {
    straight,        // judged by this slot, then taken by the system
    delayed,         // judged by this slot, then held by another program's hook until let_go
    around_delayed,  // gone by before this slot's hook was installed, held by another's until let_go
    around,          // taken by the system unjudged and unseen: no hook of this slot installed
    own,             // the engine's own: this slot's hook sees it as the engine's and lets it by unjudged
  };
  using enum Path;
  constexpr bool swallow = true, pass = false;
  struct Step {
    Op op;
    bool swallowed = false;  // the verdict on a key event this slot judges
    Path path = straight;
  };
  struct Row {
    std::string_view what;
    std::vector<Step> steps;
    int actions = 0;  // how often the trigger woke a worker, over all engines
    bool paused = false, stopped = false;  // of the engine started last
  };
  const Row rows[] = {
      {"pressed before any engine, released after one starts", {{press, pass}, {start_blocking}, {release, pass}}},
      {"held from before the start: its auto-repeats pass and wake nothing",
       {{press, pass}, {start_blocking}, {press, pass}, {press, pass}, {release, pass}}},
      {"pressed between two engines, released after the second starts",
       {{start_blocking}, {stop}, {press, pass}, {start_blocking}, {release, pass}}},
      {"pressed while paused, the engine replaced, released",
       {{start_blocking}, {f8_press, swallow}, {f8_release, swallow}, {press, pass}, {start_blocking}, {release, pass}}},
      {"pressed while paused, the engine replaced, auto-repeat, released",
       {{start_blocking}, {f8_press, swallow}, {f8_release, swallow}, {press, pass}, {start_blocking}, {press, pass},
        {release, pass}}},
      {"let through, replaced by a kind that hides it, released",
       {{start_passing}, {press, pass}, {start_blocking}, {release, pass}}, 1},
      {"let through, replaced by a kind that hides it, auto-repeat, released",
       {{start_passing}, {press, pass}, {start_blocking}, {press, pass}, {release, pass}}, 1},
      {"hidden, auto-repeat hidden and waking nothing, released hidden",
       {{start_blocking}, {press, swallow}, {press, swallow}, {release, swallow}}, 1},
      {"hidden, replaced by another engine that hides it, released",
       {{start_blocking}, {press, swallow}, {start_blocking}, {release, swallow}}, 1},
      {"hidden, replaced by a kind that lets it through, released",
       {{start_blocking}, {press, swallow}, {start_passing}, {release, pass}}, 1},
      {"hidden, the engine stopped, auto-repeat, released",
       {{start_blocking}, {press, swallow}, {stop}, {press, pass}, {release, pass}}, 1},
      {"let through, the engine stopped, released", {{start_passing}, {press, pass}, {stop}, {release, pass}}, 1},
      {"F8 before the hold: pressed while paused, auto-repeat after resuming, released",
       {{start_blocking}, {f8_press, swallow}, {f8_release, swallow}, {press, pass}, {f8_press, swallow},
        {f8_release, swallow}, {press, pass}, {press, pass}, {release, pass}}},
      {"F8 before the hold, a kind that lets it through",
       {{start_passing}, {f8_press, swallow}, {f8_release, swallow}, {press, pass}, {f8_press, swallow},
        {f8_release, swallow}, {press, pass}, {press, pass}, {release, pass}}},
      {"F8 during the hold: pressed, paused, auto-repeat, resumed, auto-repeat, released",
       {{start_blocking}, {press, swallow}, {f8_press, swallow}, {f8_release, swallow}, {press, pass},
        {f8_press, swallow}, {f8_release, swallow}, {press, pass}, {release, pass}},
       1},
      {"F8 during the hold, a kind that lets it through",
       {{start_passing}, {press, pass}, {f8_press, swallow}, {f8_release, swallow}, {press, pass},
        {f8_press, swallow}, {f8_release, swallow}, {press, pass}, {release, pass}},
       1},
      {"F8 pressed before any engine, released after the start",
       {{f8_press, pass}, {start_blocking}, {f8_release, pass}}},
      {"F8 held from before the start: its auto-repeats pass and pause nothing",
       {{f8_press, pass}, {start_blocking}, {f8_press, pass}, {f8_press, pass}, {f8_release, pass}}},
      {"F8 pressed between two engines, released after the second starts",
       {{start_blocking}, {stop}, {f8_press, pass}, {start_blocking}, {f8_release, pass}}},
      {"F8 pressed in one engine, released in its replacement",
       {{start_blocking}, {f8_press, swallow}, {start_blocking}, {f8_release, swallow}}},
      {"F9 pressed before any engine, released after the start",
       {{f9_press, pass}, {start_blocking}, {f9_release, pass}}},
      {"F9 held from before the start: its auto-repeats pass and stop nothing",
       {{f9_press, pass}, {start_blocking}, {f9_press, pass}, {f9_release, pass}}},
      {"F9 stops, and its release after the engine has gone passes",
       {{start_blocking}, {f9_press, swallow}, {stop}, {f9_release, pass}}, 0, false, true},
      {"a press in another program's hook across the start of a kind that hides it: auto-repeats and release pass",
       {{press, pass, around_delayed}, {start_blocking}, {let_go}, {press, pass}, {press, pass}, {release, pass}}},
      {"a press in another program's hook across the start of a kind that lets it through: nothing wakes",
       {{press, pass, around_delayed}, {start_passing}, {let_go}, {press, pass}, {release, pass}}},
      {"let through just before the start of a kind that hides it, taken by the system after it",
       {{press, pass, delayed}, {start_blocking}, {let_go}, {press, pass}, {press, pass}, {release, pass}}},
      {"let through just before the start of a kind that lets it through, taken by the system after it",
       {{press, pass, delayed}, {start_passing}, {let_go}, {press, pass}, {release, pass}}},
      {"let through by one engine, taken by the system after its replacement that hides it started",
       {{start_passing}, {press, pass, delayed}, {start_blocking}, {let_go}, {press, pass}, {release, pass}}, 1},
      {"F8 in another program's hook across the start: its auto-repeat passes and pauses nothing",
       {{f8_press, pass, around_delayed}, {start_blocking}, {let_go}, {f8_press, pass}, {f8_release, pass}}},
      {"F8 let through just before the start, taken by the system after it",
       {{f8_press, pass, delayed}, {start_blocking}, {let_go}, {f8_press, pass}, {f8_release, pass}}},
      {"F9 in another program's hook across the start: its auto-repeat passes and stops nothing",
       {{f9_press, pass, around_delayed}, {start_blocking}, {let_go}, {f9_press, pass}, {f9_release, pass}}},
      {"F9 let through just before the start, taken by the system after it",
       {{f9_press, pass, delayed}, {start_blocking}, {let_go}, {f9_press, pass}, {f9_release, pass}}},
      {"let through, the engine stopped, released with no hook there: the next press is a new one",
       {{start_passing}, {press, pass}, {stop}, {release, pass, around}, {start_blocking}, {press, swallow},
        {release, swallow}},
       2},
      {"a release in another program's hook across the start: the next press is a new one",
       {{press, pass}, {release, pass, delayed}, {start_blocking}, {let_go}, {press, swallow}, {release, swallow}}, 1},
      {"hidden, released while the engine's own press holds it down for the system: the release passes",
       {{start_blocking}, {press, swallow}, {press, pass, own}, {release, pass}, {release, pass, own}}, 1},
      {"hidden, an auto-repeat during the engine's own press passes, and the hold stays hidden after it",
       {{start_blocking}, {press, swallow}, {press, pass, own}, {press, pass}, {release, pass, own},
        {press, swallow}, {release, swallow}},
       1},
      {"hidden and released, pressed again while the engine's own press holds it down: a new press, hidden",
       {{start_blocking}, {press, swallow}, {release, swallow}, {press, pass, own}, {press, swallow},
        {release, pass, own}, {release, swallow}},
       2},
      {"hidden and released, pressed again during the engine's own press: its auto-repeats wake nothing",
       {{start_blocking}, {press, swallow}, {release, swallow}, {press, pass, own}, {press, swallow},
        {press, pass}, {release, pass, own}, {press, swallow}, {release, swallow}},
       2},
      {"let through and released, pressed again while another macro's press holds it down: a new press",
       {{start_passing}, {press, pass}, {release, pass}, {press, pass, own}, {press, pass},
        {release, pass, own}, {release, pass}},
       2},
      {"released in one engine, then a press in another program's hook across the next start: its auto-repeat "
       "passes",
       {{start_blocking}, {press, swallow}, {release, swallow}, {stop}, {press, pass, around_delayed},
        {start_blocking}, {let_go}, {press, pass}, {release, pass}},
       1},
      {"held down by the engine's own press since the start: the first press is a new one, hidden",
       {{start_blocking}, {press, pass, own}, {press, swallow}, {release, pass, own}, {release, swallow}}, 1},
      {"held down by the engine's own press since the start: the first press is a new one, let through",
       {{start_passing}, {press, pass, own}, {press, pass}, {release, pass, own}, {release, pass}}, 1},
      {"held down by the engine's own press since the start, pressed, released before the engine's release",
       {{start_blocking}, {press, pass, own}, {press, swallow}, {release, pass}, {release, pass, own}}, 1},
      {"held down by the engine's own press since the start, pressed: its auto-repeats wake nothing",
       {{start_blocking}, {press, pass, own}, {press, swallow}, {press, pass}, {release, pass, own},
        {press, swallow}, {release, swallow}},
       1},
      {"held down by the engine's own press since the start, a kind that lets it through: auto-repeats wake nothing",
       {{start_passing}, {press, pass, own}, {press, pass}, {press, pass}, {release, pass, own}, {press, pass},
        {release, pass}},
       1},
      {"held down by the engine's own press across a replacement: the first press is a new one",
       {{start_blocking}, {press, pass, own}, {start_blocking}, {press, swallow}, {release, pass, own},
        {release, swallow}},
       1},
      {"let through, then the engine's own press and release: its auto-repeats stay auto-repeats",
       {{start_passing}, {press, pass}, {press, pass, own}, {press, pass}, {release, pass, own}, {press, pass},
        {release, pass}},
       1},
      {"a press in another program's hook across the start, then the engine's own press: auto-repeats pass",
       {{press, pass, around_delayed}, {start_blocking}, {let_go}, {press, pass, own}, {press, pass},
        {release, pass}, {release, pass, own}}},
      {"let through just before the start, taken after it, then the engine's own press: auto-repeats pass",
       {{press, pass, delayed}, {start_blocking}, {let_go}, {press, pass, own}, {press, pass}, {release, pass},
        {release, pass, own}}},
      {"held down by the engine's own press while paused: the press after resuming is a new one",
       {{start_blocking}, {f8_press, swallow}, {f8_release, swallow}, {press, pass, own}, {f8_press, swallow},
        {f8_release, swallow}, {press, swallow}, {release, pass, own}, {release, swallow}},
       1},
  };
  using Kind = std::pair<std::string_view, Macro (*)(std::string)>;
  const Kind blocking_kinds[] = {
      {"Double", [](std::string t) -> Macro { return Double{std::move(t), "Q", 5, 5, std::nullopt, std::nullopt}; }},
      {"Shotgun", [](std::string t) -> Macro { return Shotgun{std::move(t), {"Q", "R"}, 2}; }},
      {"Pickup", [](std::string t) -> Macro { return Pickup{std::move(t), 3}; }},
  };
  const Kind passing_kinds[] = {
      {"DragBounce",
       [](std::string t) -> Macro { return DragBounce{std::move(t), "LMB", 1, 0, 5, 2, std::nullopt, std::nullopt}; }},
      {"DragHold", [](std::string t) -> Macro { return DragHold{std::move(t), "LMB", 2, std::nullopt, std::nullopt}; }},
      {"Extras", [](std::string t) -> Macro { return Extras{std::move(t), "Q", std::nullopt}; }},
      {"Instant", [](std::string t) -> Macro { return Instant{std::move(t), "B", 2}; }},
  };
  struct Trigger {
    std::string name;
    KeyId key;
    std::uint8_t vk;  // how the system names it
  };
  const Trigger triggers[] = {{"E", KeyId::keyboard('E'), 'E'}, {"XBUTTON2", KeyId::button(4), 0x06}};
  const KeyId f8 = KeyId::keyboard(kVkF8), f9 = KeyId::keyboard(kVkF9);

  testing::VirtualTiming timing;
  platform::RecordingInput input{timing, platform::us_keyboard_layout()};
  NoTuning tuning;
  const ScanCodeTable scans = platform::us_keyboard_layout();
  const MacroIo io{timing, input, tuning, scans};
  for (const Trigger& trigger : triggers) {
    for (const auto& [blocking_name, blocking] : blocking_kinds) {
      for (const auto& [passing_name, passing] : passing_kinds) {
        for (const Row& row : rows) {
          SCOPED_TRACE(fmt::format("{} as {} or {}: {}", trigger.name, blocking_name, passing_name, row.what));
          SystemView system;
          HookSlot slot;
          std::vector<MacroSetup> engines;
          std::vector<std::pair<std::uint8_t, std::string_view>> held_elsewhere;
          int actions = 0;
          for (std::size_t i = 0; i < row.steps.size(); ++i) {
            const Step& step = row.steps[i];
            const auto event = [&](KeyId key, std::uint8_t vk, bool down) {
              if (step.path == straight || step.path == delayed) {
                const bool swallowed = slot.dispatch(key, down);
                EXPECT_EQ(swallowed, step.swallowed) << "step " << i;
                if (swallowed) return;
              }
              if (step.path == own) slot.own_event(key, down);
              const std::string_view now = down ? "down" : "up";
              if (step.path == delayed || step.path == around_delayed) {
                held_elsewhere.emplace_back(vk, now);
              } else {
                system.seen[vk] = now;
              }
            };
            switch (step.op) {
              case press: event(trigger.key, trigger.vk, true); break;
              case release: event(trigger.key, trigger.vk, false); break;
              case f8_press: event(f8, kVkF8, true); break;
              case f8_release: event(f8, kVkF8, false); break;
              case f9_press: event(f9, kVkF9, true); break;
              case f9_release: event(f9, kVkF9, false); break;
              case start_blocking:
              case start_passing: {
                const auto& kind = step.op == start_blocking ? blocking : passing;
                engines.push_back(make_macro_shared({kind(trigger.name)}, io));
                slot.publish(engines.back().shared, system);
                break;
              }
              case stop: slot.retire(engines.back().shared.get()); break;
              case let_go:
                for (const auto& [vk, now] : held_elsewhere) system.seen[vk] = now;
                held_elsewhere.clear();
                break;
            }
            for (MacroSetup& engine : engines) actions += engine.receivers[0].try_receive() ? 1 : 0;
          }
          EXPECT_EQ(actions, row.actions);
          ASSERT_FALSE(engines.empty());
          EXPECT_EQ(engines.back().shared->paused.load(), row.paused);
          EXPECT_EQ(engines.back().shared->stop.load(), row.stopped);
          EXPECT_TRUE(held_elsewhere.empty()) << "every event reached the system";
          for (const auto& [vk, last] : system.seen) EXPECT_EQ(last, "up") << fmt::format("vk {:#04x} left down", vk);
        }
      }
    }
  }
}

std::string_view said(Verdict verdict) {
  switch (verdict) {
    case Verdict::swallowed: return "swallowed";
    case Verdict::passed: return "passed";
    case Verdict::timed_out: return "timed out";
  }
  return "?";
}

// What the system last saw of a key: "E down" or "E up" from the last of its events, physical
// or injected, that the hooks let through; empty when none did.
std::string last_seen(const Lines& timeline, std::string_view key) {
  const std::string down = fmt::format(" {} down passed", key), up = fmt::format(" {} up passed", key);
  for (auto line = timeline.rbegin(); line != timeline.rend(); ++line) {
    if (line->ends_with(down)) return fmt::format("{} down", key);
    if (line->ends_with(up)) return fmt::format("{} up", key);
  }
  return {};
}

// A trigger whose press reached the system, paused or let through, must reach it up as
// well: F8 toggled before or during the hold, over every kind of macro on trigger E.
TEST(MacroEngine, ATriggerPressThatReachedTheSystemIsNeverLeftHeldDown) {
  constexpr std::uint32_t f8 = kVkF8, e = 'E';
  struct Step {
    std::uint32_t vk;
    bool press;
    bool swallowed_if_blocking;  // a kind that lets its trigger through swallows only F8
  };
  struct Scenario {
    std::string_view what;
    std::vector<Step> steps;
    bool acts;  // whether the worker runs its action
  };
  const Scenario scenarios[] = {
      {"F8 before the hold: pressed while paused, auto-repeat after resuming, release",
       {{f8, true, true}, {f8, false, true}, {e, true, false}, {f8, true, true}, {f8, false, true},
        {e, true, false}, {e, true, false}, {e, false, false}},
       false},
      {"F8 during the hold: pressed, paused, auto-repeat, resumed, auto-repeat, release",
       {{e, true, true}, {f8, true, true}, {f8, false, true}, {e, true, false}, {f8, true, true}, {f8, false, true},
        {e, true, false}, {e, false, false}},
       true},
  };
  const std::pair<std::string_view, Macro> kinds[] = {
      {"DragBounce", DragBounce{"E", "LMB", 1, 0, 5, 2, std::nullopt, std::nullopt}},
      {"DragHold", DragHold{"E", "LMB", 2, std::nullopt, std::nullopt}},
      {"Double", Double{"E", "Q", 5, 5, std::nullopt, std::nullopt}},
      {"Extras", Extras{"E", "Q", std::nullopt}},
      {"Instant", Instant{"E", "B", 2}},
      {"Shotgun", Shotgun{"E", {"Q", "R"}, 2}},
      {"Pickup", Pickup{"E", 3}},
  };
  for (const auto& [name, macro] : kinds) {
    const bool blocking = std::holds_alternative<Double>(macro) || std::holds_alternative<Shotgun>(macro) ||
                          std::holds_alternative<Pickup>(macro);
    // These actions press E themselves, and while one of their presses holds E down for
    // the system, an auto-repeat or release of E passes whatever the hook did with the
    // press. So once the action runs, the steps come in the gaps between its taps, when
    // it holds E up: on virtual time, every 60 ms from 16 ms, which is a gap of both.
    const bool presses_its_trigger = std::holds_alternative<Double>(macro) || std::holds_alternative<Pickup>(macro);
    for (const auto& scenario : scenarios) {
      SCOPED_TRACE(fmt::format("{}, {}", name, scenario.what));
      Rig rig;
      ASSERT_TRUE(rig.start({macro}));
      ASSERT_TRUE(rig.host.wait_for_hooks(2, 5s));
      std::atomic<std::size_t> taken{0};
      const auto take = [&](std::size_t i) {
        const Step& step = scenario.steps[i];
        const bool swallowed = step.vk == f8 || (blocking && step.swallowed_if_blocking);
        const Verdict verdict = step.press ? rig.host.press(step.vk) : rig.host.release(step.vk);
        EXPECT_EQ(said(verdict), swallowed ? "swallowed" : "passed") << "step " << i;
        ++taken;
      };
      const bool in_the_gaps = presses_its_trigger && scenario.acts;
      for (std::size_t i = 1; in_the_gaps && i < scenario.steps.size(); ++i) {
        rig.timing.at(std::chrono::milliseconds(16 + 60 * (i - 1)), [&take, i] { take(i); });
      }
      for (std::size_t i = 0; i < (in_the_gaps ? 1 : scenario.steps.size()); ++i) take(i);
      ASSERT_TRUE(rig.wait_until([&] { return taken.load() == scenario.steps.size(); }));
      EXPECT_EQ(macro_status(rig.control), (MacroStatus{true, false, 1}));
      stop_macros(rig.control);
      ASSERT_TRUE(rig.threads.wait_for_none());
      const Lines timeline = rig.host.timeline();
      EXPECT_EQ(last_seen(timeline, "E"), "E up") << fmt::format("{}", fmt::join(timeline, "\n"));
      if (!scenario.acts) {
        EXPECT_EQ(rig.recorded.count(), 0u) << "an auto-repeat is no new press";
      }
    }
  }
}

// A trigger tapped faster than its action runs, in bursts: the tap that finds the worker
// idle starts one action, the taps made while it runs start none, a kind that hides its
// trigger swallows every press, and no key is left down for the system. Each burst opens
// with a tap whose press and release both come before the action's first event, so an
// action that presses its own trigger first (Pickup) presses it after a release the hook
// swallowed, and the next press comes while that press holds the key down for the
// system: a new press, not an auto-repeat. Double looks at its trigger before its first
// press, so its burst opens with the press alone. The later taps come on the action's
// virtual time, during its first press and in the gap after it, each at a fixed point
// between its events.
TEST(MacroEngine, FastTapsStartOneActionForEachTapThatFindsTheWorkerIdle) {
  struct Kind {
    std::string_view name;
    Macro macro;
    double period_ms;        // how long the action holds its first press, and then waits
    std::size_t one_action;  // the events injected by an action that finds its trigger up
    bool looks_first;        // the action needs its trigger down to press anything
  };
  const Kind kinds[] = {
      {"Pickup", Pickup{"E", 3}, 3, 3, false},                                     // E down, E up, E up
      {"Double", Double{"E", "Q", 5, 5, std::nullopt, std::nullopt}, 5, 4, true},  // E down, E up, Q up, E up
      {"Shotgun", Shotgun{"E", {"Q", "R"}, 2}, 2, 4, false},                       // Q down, Q up, R down, R up
      {"Instant", Instant{"E", "B", 3}, 3, 2, false},                              // B down, B up
  };
  // After the burst's opening: when each later event of E comes, in periods of the
  // action from its start, and whether it is a press.
  const std::pair<double, bool> taps[] = {{0.5, true}, {0.6, false}, {1.3, true}, {1.5, false},
                                          {1.6, true}, {1.7, false}};
  constexpr std::size_t kBursts = 2;
  for (const Kind& kind : kinds) {
    SCOPED_TRACE(kind.name);
    const bool blocking = blocks_trigger(kind.macro);
    const std::string_view hidden = blocking ? "swallowed" : "passed";
    Rig rig;
    ASSERT_TRUE(rig.start({kind.macro}));
    ASSERT_TRUE(rig.host.wait_for_hooks(2, 5s));
    std::atomic<std::size_t> taken{0};
    const auto tap = [&](bool press) {
      const Verdict verdict = press ? rig.host.press('E') : rig.host.release('E');
      if (press) {
        EXPECT_EQ(said(verdict), hidden) << "a press during the action";
      }
      ++taken;
    };
    std::size_t timed = std::size(taps) + (kind.looks_first ? 1 : 0);
    for (std::size_t burst = 1; burst <= kBursts; ++burst) {
      SCOPED_TRACE(fmt::format("burst {}", burst));
      ASSERT_TRUE(rig.wait_until([&] { return rig.worker_idle(); }));
      const auto start = rig.timing.now();
      const auto at = [&](double periods, bool press) {
        const std::chrono::duration<double, std::milli> after(periods * kind.period_ms);
        rig.timing.at(start + std::chrono::duration_cast<std::chrono::nanoseconds>(after),
                      [&tap, press] { tap(press); });
      };
      for (const auto& [periods, press] : taps) at(periods, press);
      if (kind.looks_first) {
        at(0.3, false);  // while the action's first press holds E down
        EXPECT_EQ(said(rig.host.press('E')), hidden);
      } else {
        const auto [pressed, released] = rig.host.tap('E');
        EXPECT_EQ(said(pressed), hidden);
        EXPECT_EQ(said(released), hidden) << "released before the action's first event, while the system holds E up";
      }
      ASSERT_TRUE(rig.wait_until([&] { return taken.load() == burst * timed; }));
      ASSERT_TRUE(rig.wait_until([&] { return rig.recorded.count() >= burst * kind.one_action; }));
    }
    stop_macros(rig.control);
    ASSERT_TRUE(rig.threads.wait_for_none());
    const Lines timeline = rig.host.timeline();
    EXPECT_EQ(rig.recorded.count(), kBursts * kind.one_action) << "one action per burst";
    for (int vk = 0; vk < 256; ++vk) {
      EXPECT_FALSE(rig.host.is_key_down(static_cast<std::uint8_t>(vk)))
          << fmt::format("vk {:#04x} left down:\n{}", vk, fmt::join(timeline, "\n"));
    }
    if (std::holds_alternative<Pickup>(kind.macro)) {
      // Each burst: the opening tap, swallowed, then the action's own press, and the
      // user's press while it holds E down.
      Lines events;
      for (const std::string& line : timeline) events.push_back(line.substr(line.find(' ') + 1));
      const Lines reached{"physical E down swallowed", "physical E up swallowed", "injected E down passed",
                          "physical E down swallowed"};
      std::size_t found = 0;
      for (auto it = events.begin(); (it = std::search(it, events.end(), reached.begin(), reached.end())) != events.end();
           ++it) {
        ++found;
      }
      EXPECT_EQ(found, kBursts) << fmt::format("{}", fmt::join(timeline, "\n"));
    }
  }
}

// Another program's keyboard and mouse hooks on the scripted host, installed from a
// thread of its own, with every event passing through `gate`.
class AnotherProgramsHook {
 public:
  explicit AnotherProgramsHook(ScriptedHookHost& host) : host_(host) {
    instance_.store(this);
    thread_ = std::thread([this] {
      const platform::HookHandle keyboard = host_.install_keyboard_hook(&on_key);
      const platform::HookHandle mouse = host_.install_mouse_hook(&on_mouse);
      {
        const std::lock_guard lock(mutex_);
        thread_id_ = host_.current_thread_id();
      }
      ready_.notify_all();
      while (host_.get_message() > 0) {
      }
      host_.uninstall(keyboard);
      host_.uninstall(mouse);
    });
    std::unique_lock lock(mutex_);
    ready_.wait(lock, [&] { return thread_id_ != 0; });
  }
  ~AnotherProgramsHook() {
    gate.let_go();
    host_.post_quit(thread_id_);
    thread_.join();
    instance_.store(nullptr);
  }

  testing::HookGate gate;

 private:
  static std::intptr_t on_key(int, std::uint32_t, const platform::KeyboardHookEvent&, const platform::NextHook& next) {
    instance_.load()->gate.pass();
    return next.call();
  }
  static std::intptr_t on_mouse(int, std::uint32_t, const platform::MouseHookEvent&, const platform::NextHook& next) {
    instance_.load()->gate.pass();
    return next.call();
  }

  // A hook procedure has no context of its own.
  static inline std::atomic<AnotherProgramsHook*> instance_{nullptr};
  ScriptedHookHost& host_;
  std::mutex mutex_;
  std::condition_variable ready_;
  std::uint32_t thread_id_ = 0;
  std::thread thread_;
};

// The same rule through real starts, replacements and stops of the engine, its hook
// threads coming and going on the scripted host.
TEST(MacroEngine, AKeyHeldAcrossAStartOrAReplacementIsNeverLeftHeldDown) {
  constexpr std::uint32_t f8 = kVkF8, e = 'E';
  struct Scenario {
    std::string_view what;
    std::function<void(Rig&)> run;
    bool acts = false;  // whether an engine saw the press and may have run its action
  };
  const auto started = [](Rig& rig, Macro macro) {
    ASSERT_TRUE(rig.start({std::move(macro)}));
    ASSERT_TRUE(rig.host.wait_for_hooks(2, 5s));
  };
  // `press` walks the hook chain while another program's hook, there before the engine,
  // holds it until `macro` has started: the system takes the press only after the
  // engine's hook went in and its state was published, though that hook never saw it.
  // Then one auto-repeat and the release.
  const auto held_across_the_start = [](Rig& rig, Macro macro, const std::function<Verdict()>& press,
                                        const std::function<Verdict()>& release) {
    std::future<Verdict> pressed;
    AnotherProgramsHook other(rig.host);
    other.gate.hold_next();
    pressed = std::async(std::launch::async, press);
    ASSERT_TRUE(other.gate.holding());
    ASSERT_TRUE(rig.start({std::move(macro)}));
    other.gate.let_go();
    EXPECT_EQ(pressed.get(), Verdict::passed);
    EXPECT_EQ(press(), Verdict::passed) << "an auto-repeat of the press the system took";
    EXPECT_EQ(release(), Verdict::passed);
  };
  const Scenario scenarios[] = {
      {"pressed before the engine starts",
       [&](Rig& rig) {
         EXPECT_EQ(rig.host.press(e), Verdict::passed);
         started(rig, Pickup{"E", 3});
         EXPECT_EQ(rig.host.press(e), Verdict::passed) << "an auto-repeat";
         EXPECT_EQ(rig.host.release(e), Verdict::passed);
       }},
      {"pressed while paused, the engine replaced",
       [&](Rig& rig) {
         started(rig, Pickup{"E", 3});
         EXPECT_EQ(rig.host.press(f8), Verdict::swallowed);
         EXPECT_EQ(rig.host.press(e), Verdict::passed);
         started(rig, Pickup{"E", 3});
         EXPECT_EQ(rig.host.release(e), Verdict::passed);
       }},
      {"let through, replaced by a kind that hides it",
       [&](Rig& rig) {
         started(rig, Instant{"E", "B", 2});
         EXPECT_EQ(rig.host.press(e), Verdict::passed);
         started(rig, Pickup{"E", 3});
         EXPECT_EQ(rig.host.release(e), Verdict::passed);
       },
       true},
      {"F8 pressed between two engines",
       [&](Rig& rig) {
         started(rig, Pickup{"E", 3});
         stop_macros(rig.control);
         EXPECT_EQ(rig.host.press(f8), Verdict::passed);
         started(rig, Pickup{"E", 3});
         EXPECT_EQ(rig.host.release(f8), Verdict::passed);
         EXPECT_EQ(macro_status(rig.control), (MacroStatus{true, false, 1})) << "nothing paused";
       }},
      {"a trigger press held in another program's hook while an engine that hides it starts",
       [&](Rig& rig) {
         held_across_the_start(
             rig, Pickup{"E", 3}, [&] { return rig.host.press(e); }, [&] { return rig.host.release(e); });
       }},
      {"a left-button press held in another program's hook while an engine that hides it starts",
       [&](Rig& rig) {
         held_across_the_start(
             rig, Shotgun{"LMB", {"Q"}, 2}, [&] { return rig.host.mouse(msg::left_down); },
             [&] { return rig.host.mouse(msg::left_up); });
       }},
      {"an F8 press held in another program's hook while an engine starts",
       [&](Rig& rig) {
         held_across_the_start(
             rig, Pickup{"E", 3}, [&] { return rig.host.press(f8); }, [&] { return rig.host.release(f8); });
         EXPECT_EQ(macro_status(rig.control), (MacroStatus{true, false, 1})) << "nothing paused";
       }},
  };
  for (const auto& scenario : scenarios) {
    SCOPED_TRACE(scenario.what);
    Rig rig;
    scenario.run(rig);
    stop_macros(rig.control);
    ASSERT_TRUE(rig.threads.wait_for_none());
    const Lines timeline = rig.host.timeline();
    for (const std::string_view key : {"E", "vk77", "LMB"}) {
      const std::string last = last_seen(timeline, key);
      if (!last.empty()) {
        EXPECT_EQ(last, fmt::format("{} up", key)) << fmt::format("{}", fmt::join(timeline, "\n"));
      }
    }
    if (!scenario.acts) {
      EXPECT_EQ(rig.recorded.count(), 0u) << "no press an engine saw, so no action";
    }
  }
}

TEST(HookDispatch, MouseMessagesMapToButtonsAndWheelNotchesAndTaggedEventsPass) {
  testing::VirtualTiming timing;
  platform::RecordingInput input{timing, platform::us_keyboard_layout()};
  ScriptedHookHost hooks{timing};
  NoTuning tuning;
  const ScanCodeTable scans = platform::us_keyboard_layout();
  reset_process_hook_slot();
  MacroSetup setup = make_macro_shared({Pickup{"XBUTTON2", 5}, Shotgun{"WHEELDOWN", {"1"}, 5}, Pickup{"LMB", 5}},
                                       MacroIo{timing, input, tuning, scans});
  process_hook_slot().publish(setup.shared, hooks);
  struct PassOn final : platform::NextHook {
    std::intptr_t call() const noexcept override { return 0; }
  } next;
  const auto mouse = [&](std::uint32_t message, std::int16_t high, std::uint64_t extra = 0) {
    platform::MouseHookEvent e;
    e.mouse_data = static_cast<std::uint32_t>(static_cast<std::uint16_t>(high)) << 16;
    e.extra_info = extra;
    return mouse_hook_proc(platform::kHookAction, message, e, next);
  };
  EXPECT_EQ(mouse(msg::x_down, 1), 0) << "XBUTTON1 is no trigger";
  EXPECT_EQ(mouse(msg::x_down, 2), 1) << "XBUTTON2";
  EXPECT_EQ(mouse(msg::x_up, 2), 1);
  EXPECT_EQ(mouse(msg::wheel, 120), 0) << "a notch up";
  timing.advance(1234567us);
  EXPECT_EQ(mouse(msg::wheel, 0), 1) << "no delta counts as down";
  EXPECT_EQ(setup.shared->slots[1].last_wheel_ms.load(), 1234u) << "whole milliseconds since the start";
  EXPECT_EQ(mouse(msg::wheel, -120), 1);
  EXPECT_EQ(mouse(msg::horizontal_wheel, -120), 0);
  EXPECT_EQ(mouse(msg::left_down, 0, kEngineTag), 0) << "the engine's own click";
  EXPECT_FALSE(setup.shared->slots[2].held.load()) << "is not dispatched";
  EXPECT_FALSE(setup.receivers[2].try_receive());
  EXPECT_EQ(mouse(msg::left_down, 0, 0x1'0000'0000ull | kEngineTag), 1) << "the whole 64-bit value must match";
  EXPECT_EQ(mouse(msg::left_up, 0, 0xDEAD), 1) << "another program's click counts as real";

  platform::KeyboardHookEvent f8;
  f8.vk_code = kVkF8;
  EXPECT_EQ(keyboard_hook_proc(platform::kHookAction, msg::sys_key_down, f8, next), 1);
  EXPECT_TRUE(setup.shared->paused.load()) << "WM_SYSKEYDOWN is a press";
  EXPECT_EQ(keyboard_hook_proc(1, msg::key_down, f8, next), 0) << "only HC_ACTION is looked at";
  reset_process_hook_slot();
  EXPECT_EQ(keyboard_hook_proc(platform::kHookAction, msg::key_down, f8, next), 0) << "an empty slot passes F8";
}

TEST(MacroEngine, TheConsentBoxNamesTheCountAndTheSiteAndOnlyYesStarts) {
  EXPECT_EQ(macro_consent_text(1, "rereva.example"),
            "Start 1 keyboard macro from rereva.example?\n\nThey send key presses while you hold their keys. F8 "
            "pauses, F9 stops them.");
  EXPECT_TRUE(macro_consent_text(3, "x").starts_with("Start 3 keyboard macros from x?"));

  Rig rig(5s, {platform::box::no});
  EXPECT_EQ(rig.start({Instant{"E", "B", 2}}), fail("Cancelled"));
  EXPECT_EQ(rig.start({Instant{"E", "B", 2}}), fail("Cancelled")) << "a box that could not be shown";
  ASSERT_EQ(rig.boxes.shown().size(), 2u);
  EXPECT_EQ(rig.boxes.shown()[0].caption, "Tarnvik Rereva");
  EXPECT_EQ(rig.host.installs(), 0u);

  {
    auto held = rig.prompt.try_take();
    EXPECT_EQ(rig.start({Instant{"E", "B", 2}}), fail(std::string(consent::kPromptBusy)));
  }
  EXPECT_EQ(rig.boxes.shown().size(), 2u);
  EXPECT_EQ(agent::agent_start_macros(rig.control, fail("Invalid request: missing field `macros`"), rig.prompt, "x"),
            fail("Invalid request: missing field `macros`"));
}

TEST(MacroEngine, ARunningEngineIsReplacedUnaskedAndAnInvalidPlanLeavesItRunning) {
  Rig rig;
  ASSERT_TRUE(rig.start({Instant{"E", "B", 2}}));
  const std::uint32_t first = rig.hook_thread_id();
  EXPECT_EQ(rig.start({Instant{"E", "B", 2}, Pickup{"R", 2}}), (MacroStatus{true, false, 2}));
  EXPECT_EQ(rig.boxes.shown().size(), 1u) << "no box for a replacement";
  EXPECT_EQ(rig.host.quit_posts(), std::vector<std::uint32_t>{first});
  EXPECT_EQ(rig.host.hook_count(), 2u) << "the old hooks are gone";

  EXPECT_EQ(rig.start({Instant{"E", "F9", 2}}), fail("F8 and F9 are reserved for pause and stop"));
  EXPECT_EQ(macro_status(rig.control), (MacroStatus{true, false, 2}));
  EXPECT_EQ(rig.boxes.shown().size(), 1u);

  // After F9 the next start asks again.
  rig.host.press(0x78);
  ASSERT_TRUE(rig.wait_until([&] { return rig.hook_thread_ended(); }));
  const auto unasked = start_macro_engine(rig.control, {Pickup{"E", 2}}, true);
  ASSERT_TRUE(unasked);
  EXPECT_FALSE(*unasked) << "a start that saw the engine running does not replace a stopped one unasked";
  EXPECT_EQ(rig.start({Pickup{"E", 2}}), (MacroStatus{true, false, 1}));
  EXPECT_EQ(rig.boxes.shown().size(), 2u);
  EXPECT_EQ(rig.threads.names(), (std::vector<std::string>{"nolvo-macro-hook", "nolvo-macro-0", "nolvo-macro-hook",
                                                            "nolvo-macro-0", "nolvo-macro-1", "nolvo-macro-hook",
                                                            "nolvo-macro-0"}));
}

TEST(MacroEngineFailures, ARefusedHookStopsThePreviousEngineAndLeavesNothing) {
  for (const bool keyboard : {true, false}) {
    SCOPED_TRACE(keyboard ? "the keyboard hook refused" : "the mouse hook refused");
    Rig rig;
    ASSERT_TRUE(rig.start({Instant{"E", "B", 2}}));
    rig.host.refuse_next_install(keyboard);
    EXPECT_EQ(rig.start({Pickup{"E", 2}}), fail(std::string(kHookRefused)));
    EXPECT_EQ(rig.host.installs(), keyboard ? 2u : 3u);
    EXPECT_EQ(rig.host.hook_count(), 0u) << "a keyboard hook installed before the refusal is removed again";
    EXPECT_EQ(macro_status(rig.control), kIdle);
    EXPECT_EQ(rig.timing.counts().fine_resolution, 0) << "the resolution is raised only once both hooks are in";
    EXPECT_EQ(process_hook_slot().current(), nullptr);
  }
}

TEST(HookDispatch, AHookThreadThatEndsLateLeavesANewerEnginesStateInPlace) {
  testing::VirtualTiming timing;
  platform::RecordingInput input{timing, platform::us_keyboard_layout()};
  ScriptedHookHost hooks{timing};
  NoTuning tuning;
  const ScanCodeTable scans = platform::us_keyboard_layout();
  const MacroIo io{timing, input, tuning, scans};
  const auto first = make_macro_shared({Pickup{"E", 5}}, io).shared;
  const auto second = make_macro_shared({Pickup{"R", 5}}, io).shared;
  HookSlot slot;
  slot.publish(first, hooks);
  slot.publish(second, hooks);
  slot.retire(first.get());
  EXPECT_EQ(slot.current(), second);
  EXPECT_TRUE(slot.dispatch(KeyId::keyboard('R'), true));
  slot.retire(second.get());
  EXPECT_EQ(slot.current(), nullptr);
  EXPECT_FALSE(slot.dispatch(KeyId::keyboard(kVkF9), true)) << "an empty slot passes even F9";
}

TEST(MacroEngineFailures, AHookThreadThatReportsTooLateUnhooksAndEndsWithoutPublishing) {
  Rig rig(50ms);
  rig.host.hold_installs(true);
  EXPECT_EQ(rig.start({Pickup{"LMB", 2}}), fail(std::string(kHookDidNotStart)));
  EXPECT_EQ(macro_status(rig.control), kIdle);
  rig.host.hold_installs(false);
  ASSERT_TRUE(rig.wait_until([&] { return rig.host.installs() == 2 && rig.host.hook_count() == 0; }));
  EXPECT_EQ(process_hook_slot().current(), nullptr) << "no state published for a start that gave up";
  EXPECT_TRUE(rig.threads.wait_for_none());
  EXPECT_EQ(rig.host.mouse(msg::left_down), Verdict::passed) << "left clicks still reach the system";

  ASSERT_EQ(rig.start({Pickup{"LMB", 2}}), (MacroStatus{true, false, 1}));
  EXPECT_EQ(rig.host.hook_count(), 2u);
}

TEST(MacroEngineFailures, AWorkerThatCannotStartTakesTheHookAndTheOtherWorkersDown) {
  Rig rig;
  rig.threads.fail_at(3);  // hook, worker 0, then worker 1
  EXPECT_EQ(rig.start({Instant{"E", "B", 2}, Pickup{"R", 2}, Pickup{"T", 2}}),
            fail("Resource temporarily unavailable"));
  EXPECT_EQ(macro_status(rig.control), kIdle);
  EXPECT_EQ(rig.host.hook_count(), 0u);
  EXPECT_EQ(rig.host.quit_posts().size(), 1u);
  EXPECT_TRUE(rig.threads.wait_for_none()) << "worker 0 ended with the stop flag";
  EXPECT_EQ(process_hook_slot().current(), nullptr);
}

TEST(MacroEngineFailures, AMessageRetrievalErrorEndsTheLoopInsteadOfSpinning) {
  Rig rig;
  ASSERT_TRUE(rig.start({Instant{"E", "B", 2}}));
  rig.host.fail_next_get_message();  // taken at the loop's next wake
  EXPECT_TRUE(rig.host.wait_for_hooks(0, 5s));
  EXPECT_EQ(macro_status(rig.control), kIdle) << "an ended loop stops the engine";
}

TEST(MacroEngineFailures, ALostQuitMessageDelaysAStopOnlyUntilTheLoopSeesTheStopFlag) {
  Rig rig;
  ASSERT_TRUE(rig.start({Instant{"E", "B", 2}}));
  rig.host.lose_quit_posts(1000);
  const auto before = std::chrono::steady_clock::now();
  stop_macros(rig.control);
  EXPECT_LT(std::chrono::steady_clock::now() - before, 2s);
  EXPECT_GE(rig.host.quit_posts().size(), 1u);
  EXPECT_EQ(rig.host.hook_count(), 0u);
}

TEST(MacroEngine, StoppingAtExitWaitsForTheWorkersReleases) {
  Rig rig;
  ASSERT_TRUE(rig.start({DragHold{"E", "LMB", 2, std::nullopt, std::nullopt}}));
  rig.host.press('E');
  ASSERT_TRUE(rig.wait_until([&] { return rig.recorded.count() >= 1; }));
  stop_macros_before_exit(rig.control, 200ms);
  // The release is out by the time it returns.
  const auto sent = rig.recorded.sent();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(std::get<platform::MouseInput>(sent.back().record).flags, 0x0004u) << "LMB up";
}

TEST(MacroEngineRaces, StartsStopsStatusAndF9FromManyThreadsLeaveOneConsistentEngine) {
  Rig rig;
  for (int i = 0; i < 200; ++i) rig.boxes.answer(platform::box::yes);
  std::atomic<bool> go{false};
  std::vector<std::thread> requests;
  for (int t = 0; t < 4; ++t) {
    requests.emplace_back([&, t] {
      while (!go.load()) std::this_thread::yield();
      for (int i = 0; i < 6; ++i) {
        switch ((t + i) % 4) {
          case 0: (void)rig.start({Pickup{"E", 1}, Instant{"R", "B", 1}}); break;
          case 1: stop_macros(rig.control); break;
          case 2: (void)macro_status(rig.control); break;
          case 3:
            rig.host.press('E');
            rig.host.press(0x77);
            rig.host.release('E');
            rig.host.press(0x78);
            break;
        }
      }
    });
  }
  go = true;
  for (auto& r : requests) r.join();
  const MacroStatus status = macro_status(rig.control);
  EXPECT_TRUE(status == kIdle || status.count == 2u);
  stop_macros(rig.control);
  EXPECT_EQ(rig.host.hook_count(), 0u);
  EXPECT_EQ(macro_status(rig.control), kIdle);
}

}  // namespace
}  // namespace tt::macros
