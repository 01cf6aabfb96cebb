#include "tt/shell/blocking_pool.hpp"

#include <condition_variable>
#include <deque>
#include <list>
#include <mutex>
#include <thread>

#include "tt/fatal.hpp"

namespace tt::shell {

struct BlockingPool::State {
  struct Worker {
    std::thread thread;
    bool done = false;  // its loop has returned; joining it does not wait
  };

  std::size_t max_threads;
  std::chrono::milliseconds keep_alive;
  mutable std::mutex mutex;
  std::condition_variable wake;     // jobs or stop, for idle workers
  std::condition_variable changed;  // a worker went idle or left, for the destructor
  std::deque<std::function<void()>> jobs;
  std::list<Worker> workers;
  std::size_t idle = 0;
  std::size_t alive = 0;
  bool stopping = false;

  static void loop(const std::shared_ptr<State>& self, Worker* me) {
    std::unique_lock lock(self->mutex);
    for (;;) {
      ++self->idle;
      self->changed.notify_all();
      const bool woke = self->wake.wait_for(lock, self->keep_alive,
                                            [&] { return self->stopping || !self->jobs.empty(); });
      --self->idle;
      if (self->jobs.empty() && (self->stopping || !woke)) break;
      if (self->jobs.empty()) continue;
      auto job = std::move(self->jobs.front());
      self->jobs.pop_front();
      lock.unlock();
      job();
      job = nullptr;
      lock.lock();
    }
    --self->alive;
    me->done = true;
    self->changed.notify_all();
  }
};

BlockingPool::BlockingPool(std::size_t max_threads, std::chrono::milliseconds keep_alive)
    : state_(std::make_shared<State>()) {
  state_->max_threads = max_threads == 0 ? 1 : max_threads;
  state_->keep_alive = keep_alive;
}

BlockingPool::~BlockingPool() {
  std::unique_lock lock(state_->mutex);
  state_->stopping = true;
  state_->wake.notify_all();
  // Every worker either leaves (no job left for it) or is busy in a job.
  state_->changed.wait(lock, [&] { return state_->idle == 0 && state_->jobs.empty(); });
  for (auto& w : state_->workers) {
    if (w.done) {
      w.thread.join();
    } else {
      w.thread.detach();  // its entry stays: the worker marks it done when it leaves
    }
  }
}

void BlockingPool::submit(std::function<void()> job) {
  std::lock_guard lock(state_->mutex);
  // Finished workers are joined as new ones come, so their threads do not pile up.
  state_->workers.remove_if([](State::Worker& w) {
    if (!w.done) return false;
    w.thread.join();
    return true;
  });
  state_->jobs.push_back(std::move(job));
  if (state_->jobs.size() > state_->idle && state_->alive < state_->max_threads) {
    State::Worker& worker = state_->workers.emplace_back();
    worker.thread = start_thread_or_die("blocking-pool", &State::loop, state_, &worker);
    ++state_->alive;
  }
  state_->wake.notify_one();
}

std::size_t BlockingPool::threads() const {
  std::lock_guard lock(state_->mutex);
  return state_->alive;
}

}  // namespace tt::shell
