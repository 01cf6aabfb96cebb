#pragma once
// What a test's own hook procedure passes each event through when it stands for another
// program's hook: the test can make it hold the next event, which then reaches the rest
// of the hook chain, and the system, only once the test lets it go on.

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <utility>

namespace tt::testing {

class HookGate {
 public:
  // The next event to reach the gate waits in it until let_go.
  void hold_next() {
    const std::lock_guard lock(mutex_);
    hold_next_ = true;
  }
  // True once that event is waiting.
  bool holding(std::chrono::milliseconds limit = std::chrono::seconds(5)) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return holding_; });
  }
  void let_go() {
    {
      const std::lock_guard lock(mutex_);
      hold_next_ = holding_ = false;
    }
    changed_.notify_all();
  }

  // Hook procedure: returns at once unless this is the event to hold.
  void pass() {
    std::unique_lock lock(mutex_);
    if (!std::exchange(hold_next_, false)) return;
    holding_ = true;
    changed_.notify_all();
    changed_.wait(lock, [&] { return !holding_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool hold_next_ = false, holding_ = false;
};

}  // namespace tt::testing
