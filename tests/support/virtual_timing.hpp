#pragma once
// Time that passes only when the code under test waits, so every event of a macro can
// be checked at its exact microsecond. Each wait path is counted, and scripted changes
// (a trigger released, a stop) happen when virtual time reaches them, on whichever
// thread is waiting then.

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "tt/platform/timing.hpp"

namespace tt::testing {

// What each way of waiting costs in virtual time.
struct VirtualCosts {
  std::chrono::nanoseconds timer_late{0};                      // how late a timer wakes
  std::chrono::nanoseconds relax = std::chrono::microseconds(10);   // one spin step
  std::chrono::nanoseconds yield = std::chrono::microseconds(100);  // SwitchToThread
  std::chrono::nanoseconds sleep_late{0};                      // how late Sleep wakes
};

class VirtualTiming final : public platform::Timing {
 public:
  using ns = std::chrono::nanoseconds;

  using Costs = VirtualCosts;

  struct Counts {
    int timers_created = 0;
    int timer_waits = 0;
    int timer_refusals = 0;
    int relaxes = 0;
    int yields = 0;
    int sleeps = 0;
    int fine_resolution = 0;  // begins minus ends
    std::vector<platform::TimerTicks> timer_dues;
    std::vector<ns> slept;
  };

  explicit VirtualTiming(Costs costs = {}) : costs_(costs) {}

  // Runs `fn` once virtual time reaches `at` (from the start, 0).
  void at(ns when, std::function<void()> fn) {
    const std::lock_guard lock(mutex_);
    scheduled_.emplace(when, std::move(fn));
  }
  void no_timer() { const std::lock_guard lock(mutex_); no_timer_ = true; }
  void refuse_timer_settings(int n) { const std::lock_guard lock(mutex_); refuse_settings_ = n; }
  Counts counts() const { const std::lock_guard lock(mutex_); return counts_; }
  void reset_counts() { const std::lock_guard lock(mutex_); counts_ = {}; }

  ns now() const noexcept override {
    const std::lock_guard lock(mutex_);
    return now_;
  }
  std::unique_ptr<platform::WaitTimer> create_wait_timer() noexcept override {
    const std::lock_guard lock(mutex_);
    ++counts_.timers_created;
    if (no_timer_) return nullptr;
    return std::make_unique<Timer>(*this);
  }
  void relax() noexcept override { advance(&Counts::relaxes, costs_.relax); }
  void yield() noexcept override { advance(&Counts::yields, costs_.yield); }
  void sleep(ns d) noexcept override {
    {
      const std::lock_guard lock(mutex_);
      counts_.slept.push_back(d);
    }
    advance(&Counts::sleeps, d + costs_.sleep_late);
  }
  void begin_fine_resolution() noexcept override { const std::lock_guard lock(mutex_); ++counts_.fine_resolution; }
  void end_fine_resolution() noexcept override { const std::lock_guard lock(mutex_); --counts_.fine_resolution; }

  // Moves time on by `d`, running what falls due on the way.
  void advance(ns d) { advance(nullptr, d); }

 private:
  class Timer final : public platform::WaitTimer {
   public:
    explicit Timer(VirtualTiming& t) : t_(t) {}
    bool wait(platform::TimerTicks due) noexcept override {
      {
        const std::lock_guard lock(t_.mutex_);
        if (t_.refuse_settings_ > 0) {
          --t_.refuse_settings_;
          ++t_.counts_.timer_refusals;
          return false;
        }
        t_.counts_.timer_dues.push_back(due);
      }
      t_.advance(&Counts::timer_waits, due + t_.costs_.timer_late);
      return true;
    }

   private:
    VirtualTiming& t_;
  };

  void advance(int Counts::*counter, ns d) {
    std::vector<std::function<void()>> due;
    {
      const std::lock_guard lock(mutex_);
      if (counter != nullptr) ++(counts_.*counter);
      now_ += d;
      while (!scheduled_.empty() && scheduled_.begin()->first <= now_) {
        due.push_back(std::move(scheduled_.begin()->second));
        scheduled_.erase(scheduled_.begin());
      }
    }
    for (auto& fn : due) fn();  // outside the lock: they may read the clock
  }

  Costs costs_;
  mutable std::mutex mutex_;
  ns now_{0};
  std::multimap<ns, std::function<void()>> scheduled_;
  Counts counts_;
  bool no_timer_ = false;
  int refuse_settings_ = 0;
};

}  // namespace tt::testing
