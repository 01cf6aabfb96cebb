// How closely macro actions keep their times on the real Linux timing backend.
//
// For every action kind at step times 0.5, 1 and 10 ms, the trigger is held for a
// while on a worker thread, and the program prints, in microseconds:
// - wait: how late each wait that ran to its deadline returned (its overshoot);
// - event: for each injected event, the gap to the event before it minus the gap the
//   action asks for (the actions' waits are relative, so this is each event's error);
// as p50/p90/p99/max, the worker's CPU time per second of macro, and the number of
// host stalls (gaps over 1 ms seen by a thread that only reads the clock), so tails
// caused by the machine can be told apart from the engine's.
// Plain waits of 0.5 to 5 ms are measured the same way. Everything runs idle, then
// with 8 busy threads beside it.
//
//   tt_macro_timing [seconds per case, default 1]

#include <pthread.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "support/input_text.hpp"
#include "support/virtual_timing.hpp"
#include "timing_linux.hpp"
#include "tt/macros/worker.hpp"

namespace {

using namespace std::chrono_literals;
using std::chrono::nanoseconds;
using namespace tt;

double thread_cpu_seconds() {
  timespec ts{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

struct Stats {
  std::vector<double> us;
  void add(nanoseconds d) { us.push_back(static_cast<double>(d.count()) / 1000.0); }
  std::string summary() {
    // Hold kinds send one press and one release, timed by the trigger: no steps to judge.
    if (us.size() < 4) return fmt::format("{:>31}", "-");
    std::sort(us.begin(), us.end());
    const auto at = [&](double q) { return us[std::min(us.size() - 1, static_cast<std::size_t>(q * static_cast<double>(us.size())))]; };
    return fmt::format("{:7.1f} {:7.1f} {:7.1f} {:8.1f}", at(0.5), at(0.9), at(0.99), us.back());
  }
};

// Counts the times a thread that does nothing but read the clock saw it jump by more
// than a millisecond: the machine took the processor away.
class StallDetector {
 public:
  StallDetector() : thread_([this] { run(); }) {}
  ~StallDetector() {
    done_ = true;
    thread_.join();
  }
  std::uint64_t count() const { return count_.load(); }
  nanoseconds longest() const { return nanoseconds(longest_.load()); }
  void reset() {
    count_ = 0;
    longest_ = 0;
  }

 private:
  void run() {
    tt::platform::linux_backend::LinuxTiming t;
    nanoseconds last = t.now();
    while (!done_.load(std::memory_order_relaxed)) {
      const nanoseconds now = t.now();
      const nanoseconds gap = now - last;
      if (gap > 1ms) {
        count_.fetch_add(1);
        if (gap.count() > longest_.load()) longest_ = gap.count();
      }
      last = now;
    }
  }
  std::atomic<bool> done_{false};
  std::atomic<std::uint64_t> count_{0};
  std::atomic<std::int64_t> longest_{0};
  std::thread thread_;
};

class BusyThreads {
 public:
  explicit BusyThreads(int n) {
    for (int i = 0; i < n; ++i) {
      threads_.emplace_back([this] {
        volatile std::uint64_t x = 0;
        while (!done_.load(std::memory_order_relaxed)) x = x + 1;
      });
    }
  }
  ~BusyThreads() {
    done_ = true;
    for (auto& t : threads_) t.join();
  }

 private:
  std::atomic<bool> done_{false};
  std::vector<std::thread> threads_;
};

void record_wait(void* context, nanoseconds overshoot) { static_cast<Stats*>(context)->add(overshoot); }

struct Outcome {
  Stats waits, events;
  double cpu_per_second = 0;
};

// The action of `macro`, its trigger held for `hold`, on `timing`; what it sent.
std::vector<tt::platform::RecordingInput::Sent> run_held(const macros::Macro& macro, platform::Timing& timing,
                                                         nanoseconds hold, Stats* waits, double* cpu_per_second,
                                                         bool real) {
  static const macros::ScanCodeTable scans = platform::us_keyboard_layout();
  tt::platform::linux_backend::LinuxThreadTuning tuning;
  platform::RecordingInput input(timing, scans);
  input.reserve(1 << 20);
  auto setup = macros::make_macro_shared({macro}, macros::MacroIo{timing, input, tuning, scans});
  auto& shared = *setup.shared;
  const macros::ResolvedMacro resolved = macros::resolve_macro(macro);
  const auto run = [&] {
    macros::Injector injector(shared.stop, timing, input, scans);
    if (waits != nullptr) injector.observe_waits(record_wait, waits);
    injector.init_wait_timer();
    shared.slots[0].held = true;
    shared.slots[0].last_wheel_ms = 0;
    const nanoseconds end = timing.now() + hold;
    const double cpu_before = thread_cpu_seconds();
    const nanoseconds started = timing.now();
    // Shotgun makes one pass per press; press again until the time is up.
    do {
      macros::run_action(injector, shared, 0, resolved);
    } while (macro.index() == 5 && timing.now() < end);
    if (cpu_per_second != nullptr) {
      *cpu_per_second = (thread_cpu_seconds() - cpu_before) /
                        (static_cast<double>((timing.now() - started).count()) / 1e9);
    }
  };
  if (real) {
    std::thread releaser([&] {
      std::this_thread::sleep_for(hold);
      shared.slots[0].held = false;
    });
    std::thread worker([&] {
      tuning.raise_to_time_critical();
      run();
    });
    worker.join();
    releaser.join();
  } else {
    auto* virtual_timing = static_cast<testing::VirtualTiming*>(&timing);
    virtual_timing->at(hold, [&] { shared.slots[0].held = false; });
    run();
  }
  return input.sent();
}

Outcome measure(const macros::Macro& macro, nanoseconds hold) {
  Outcome out;
  tt::platform::linux_backend::LinuxTiming real;
  const auto sent = run_held(macro, real, hold, &out.waits, &out.cpu_per_second, true);
  testing::VirtualTiming ideal({.timer_late = 0ns, .relax = 1us});
  const auto nominal = run_held(macro, ideal, hold, nullptr, nullptr, false);
  const std::size_t n = std::min(sent.size(), nominal.size());
  for (std::size_t i = 1; i < n; ++i) {
    if (testing::text_of(sent[i].record) != testing::text_of(nominal[i].record)) break;
    out.events.add((sent[i].at - sent[i - 1].at) - (nominal[i].at - nominal[i - 1].at));
  }
  return out;
}

void run_all(double seconds, const char* load) {
  const auto hold = std::chrono::duration_cast<nanoseconds>(std::chrono::duration<double>(seconds));
  StallDetector stalls;
  fmt::print("\n== {} ==\n", load);
  fmt::print("{:<22} {:>5}  {:^31}  {:^31}  {:>6} {:>7}\n", "case", "step", "wait overshoot p50/p90/p99/max",
             "event error p50/p90/p99/max", "cpu/s", "stalls");

  // Plain waits, back to back.
  for (const double ms : {0.5, 1.0, 2.0, 5.0}) {
    stalls.reset();
    tt::platform::linux_backend::LinuxTiming timing;
    platform::RecordingInput input(timing, platform::us_keyboard_layout());
    const macros::ScanCodeTable scans{};
    std::atomic<bool> stop{false};
    Stats waits;
    waits.us.reserve(100000);
    double cpu = 0;
    std::thread t([&] {
      tt::platform::linux_backend::LinuxThreadTuning().raise_to_time_critical();
      macros::Injector injector(stop, timing, input, scans);
      injector.observe_waits(record_wait, &waits);
      injector.init_wait_timer();
      const double before = thread_cpu_seconds();
      const nanoseconds start = timing.now();
      while (timing.now() - start < hold) injector.precise_wait(ms);
      cpu = (thread_cpu_seconds() - before) / (static_cast<double>((timing.now() - start).count()) / 1e9);
    });
    t.join();
    fmt::print("{:<22} {:>5}  {}  {:>31}  {:5.1f}% {:>7}\n", "precise_wait", ms, waits.summary(), "-", cpu * 100,
               stalls.count());
  }

  for (const double v : {0.5, 1.0, 10.0}) {
    const std::pair<const char*, macros::Macro> kinds[] = {
        {"dragBounce", macros::DragBounce{"E", "LMB", 1, 0, 1, v, std::nullopt, std::nullopt}},
        {"dragHold", macros::DragHold{"E", "LMB", v, std::nullopt, std::nullopt}},
        {"double", macros::Double{"E", "R", v, v, std::nullopt, std::nullopt}},
        {"extras", macros::Extras{"E", std::nullopt, "Q"}},
        {"instant", macros::Instant{"E", "B", v}},
        {"shotgun (8 keys)", macros::Shotgun{"E", {"1", "2", "3", "4", "5", "6", "7", "8"}, v}},
        {"pickup", macros::Pickup{"E", v}},
    };
    for (const auto& [name, macro] : kinds) {
      stalls.reset();
      Outcome o = measure(macro, hold);
      fmt::print("{:<22} {:>5}  {}  {}  {:5.1f}% {:>7}\n", name, v, o.waits.summary(), o.events.summary(),
                 o.cpu_per_second * 100, stalls.count());
    }
  }
}

}  // namespace

std::string load_average() {
  std::FILE* f = std::fopen("/proc/loadavg", "r");
  if (f == nullptr) return "unknown";
  char buf[64] = {};
  const bool read = std::fgets(buf, sizeof buf, f) != nullptr;
  std::fclose(f);
  std::string s = read ? buf : "unknown";
  if (!s.empty() && s.back() == '\n') s.pop_back();
  return s;
}

int main(int argc, char** argv) {
  const double seconds = argc > 1 ? std::atof(argv[1]) : 1.0;
  fmt::print("{} processors, load average {}\n", std::thread::hardware_concurrency(), load_average());
  fmt::print("Macro timing on the Linux backend (clock_nanosleep, 1 ns timer slack); {} s per case; "
             "times in microseconds.\n",
             seconds);
  run_all(seconds, "idle");
  {
    BusyThreads busy(8);
    run_all(seconds, "8 busy threads beside it");
  }
}
