#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <mutex>

#include "tt/shell/blocking_pool.hpp"

namespace tt::shell {
namespace {

// A gate that jobs wait at until the test opens it.
struct Gate {
  std::mutex mutex;
  std::condition_variable cv;
  bool open = false;
  int waiting = 0;
  void wait() {
    std::unique_lock lock(mutex);
    ++waiting;
    cv.notify_all();
    cv.wait(lock, [&] { return open; });
  }
  void wait_for_waiters(int n) {
    std::unique_lock lock(mutex);
    cv.wait(lock, [&] { return waiting >= n; });
  }
  void release() {
    std::lock_guard lock(mutex);
    open = true;
    cv.notify_all();
  }
};

TEST(BlockingPool, BlockedJobsNeverHoldUpTheNextOne) {
  // Shared with the jobs: they may still be leaving it when the test ends.
  auto gate = std::make_shared<Gate>();
  BlockingPool pool;
  for (int i = 0; i < 20; ++i) pool.submit([gate] { gate->wait(); });
  gate->wait_for_waiters(20);
  EXPECT_EQ(pool.threads(), 20u);

  auto ran = std::make_shared<std::promise<void>>();
  pool.submit([ran] { ran->set_value(); });
  ran->get_future().get();  // finishes while twenty jobs still wait
  gate->release();
}

TEST(BlockingPool, IdleWorkersAreReused) {
  BlockingPool pool;
  for (int i = 0; i < 50; ++i) {
    auto ran = std::make_shared<std::promise<void>>();
    pool.submit([ran] { ran->set_value(); });
    ran->get_future().get();
  }
  EXPECT_LT(pool.threads(), 25u);  // finished workers take the next job
}

TEST(BlockingPool, ExitDoesNotWaitForAJobThatIsStillBusy) {
  auto gate = std::make_shared<Gate>();
  auto finished = std::make_shared<std::promise<void>>();
  {
    BlockingPool pool;
    pool.submit([gate, finished] {
      gate->wait();
      finished->set_value();
    });
    pool.submit([] {});
    gate->wait_for_waiters(1);
  }  // the pool is gone; the busy job carries on
  gate->release();
  finished->get_future().get();
}

}  // namespace
}  // namespace tt::shell
