#include "timing_linux.hpp"

#include <pthread.h>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>
#include <time.h>

#include <cerrno>
#include <cstring>

namespace tt::platform::linux_backend {
namespace {

using std::chrono::nanoseconds;

timespec to_timespec(nanoseconds t) {
  const auto count = t.count();
  return {static_cast<time_t>(count / 1'000'000'000), static_cast<long>(count % 1'000'000'000)};
}

nanoseconds monotonic_now() {
  timespec ts{};
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return nanoseconds(std::int64_t{ts.tv_sec} * 1'000'000'000 + ts.tv_nsec);
}

// Sleeps until an absolute time, so a signal that interrupts the sleep does not
// lengthen it.
void sleep_until(nanoseconds deadline) {
  const timespec at = to_timespec(deadline);
  while (::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr) == EINTR) {
  }
}

class NanosleepTimer final : public WaitTimer {
 public:
  bool wait(TimerTicks due) noexcept override {
    sleep_until(monotonic_now() + std::chrono::duration_cast<nanoseconds>(std::max(due, TimerTicks(1))));
    return true;
  }
};

}  // namespace

nanoseconds LinuxTiming::now() const noexcept { return monotonic_now(); }

std::unique_ptr<WaitTimer> LinuxTiming::create_wait_timer() noexcept {
  // The timer belongs to the calling thread: cut that thread's slack, which otherwise
  // lets the kernel wake it up to 50 µs late.
  ::prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
  try {
    return std::make_unique<NanosleepTimer>();
  } catch (...) {
    return nullptr;
  }
}

void LinuxTiming::relax() noexcept {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  asm volatile("yield");
#endif
}

void LinuxTiming::yield() noexcept { ::sched_yield(); }

void LinuxTiming::sleep(nanoseconds duration) noexcept {
  if (duration.count() > 0) sleep_until(monotonic_now() + duration);
}

void LinuxThreadTuning::raise_to_time_critical() noexcept {
  // The highest fair-share priority rather than a real-time class: a real-time thread
  // that spins could starve the desktop, which Windows' scheduler guards against and
  // Linux's does not. Refused without the privilege.
  ::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), -20);
}

void LinuxThreadTuning::name_current_thread(const char* name) noexcept {
  char short_name[16] = {};
  std::strncpy(short_name, name, sizeof short_name - 1);
  ::pthread_setname_np(::pthread_self(), short_name);
}

}  // namespace tt::platform::linux_backend
