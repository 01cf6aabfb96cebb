#pragma once
// The pool for blocking jobs. A job may sit in a Yes/No box for minutes, so the pool
// never makes a job wait for another: when no worker is idle it starts one more (up to
// a high cap). Idle workers leave after a while.

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>

namespace tt::shell {

class BlockingPool {
 public:
  explicit BlockingPool(std::size_t max_threads = 512,
                        std::chrono::milliseconds keep_alive = std::chrono::seconds(10));
  BlockingPool(const BlockingPool&) = delete;
  BlockingPool& operator=(const BlockingPool&) = delete;
  // Waits for the idle workers to leave and joins them. A worker still in a job (for
  // example waiting in a Yes/No box while the program exits) is not waited for: it is
  // detached and ends with its job, or with the process.
  ~BlockingPool();

  // Runs `job` once on a worker. A worker that cannot be started stops the program.
  void submit(std::function<void()> job);

  // Workers alive now, idle or busy.
  std::size_t threads() const;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace tt::shell
