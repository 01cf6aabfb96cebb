#include "timing_win.hpp"

#include <windows.h>
#include <mmsystem.h>

#include <algorithm>
#include <string>

#include "wide.hpp"

#ifndef CREATE_WAITABLE_TIMER_HIGH_RESOLUTION
#define CREATE_WAITABLE_TIMER_HIGH_RESOLUTION 0x00000002
#endif

namespace tt::platform::windows {
namespace {

using std::chrono::nanoseconds;

class HighResolutionTimer final : public WaitTimer {
 public:
  explicit HighResolutionTimer(HANDLE h) : h_(h) {}
  ~HighResolutionTimer() override { ::CloseHandle(h_); }
  HighResolutionTimer(const HighResolutionTimer&) = delete;
  HighResolutionTimer& operator=(const HighResolutionTimer&) = delete;

  bool wait(TimerTicks due) noexcept override {
    LARGE_INTEGER when;
    when.QuadPart = -std::max<std::int64_t>(due.count(), 1);  // negative: relative
    if (!::SetWaitableTimer(h_, &when, 0, nullptr, nullptr, FALSE)) return false;
    // A wait that fails returns at once: taken for a wait that ended, it would have the
    // caller set the timer again and again at time-critical priority until its deadline.
    if (::WaitForSingleObject(h_, INFINITE) == WAIT_OBJECT_0) return true;
    ::CancelWaitableTimer(h_);
    return false;
  }

 private:
  HANDLE h_;
};

template <class Fn>
Fn resolve(const wchar_t* module, const char* name, bool load) {
  HMODULE m = load ? ::LoadLibraryW(module) : ::GetModuleHandleW(module);
  if (m == nullptr) return nullptr;
  return reinterpret_cast<Fn>(reinterpret_cast<void*>(::GetProcAddress(m, name)));
}

}  // namespace

Win32Timing::Win32Timing() {
  LARGE_INTEGER f;
  if (::QueryPerformanceFrequency(&f) && f.QuadPart > 0) frequency_ = f.QuadPart;
}

nanoseconds Win32Timing::now() const noexcept {
  LARGE_INTEGER c;
  ::QueryPerformanceCounter(&c);
  // Whole seconds and the remainder apart, so the product never overflows.
  const long long seconds = c.QuadPart / frequency_;
  const long long rest = c.QuadPart % frequency_;
  return nanoseconds(seconds * 1'000'000'000LL + rest * 1'000'000'000LL / frequency_);
}

std::unique_ptr<WaitTimer> Win32Timing::create_wait_timer() noexcept {
  HANDLE h = ::CreateWaitableTimerExW(nullptr, nullptr, CREATE_WAITABLE_TIMER_HIGH_RESOLUTION, TIMER_ALL_ACCESS);
  if (h == nullptr || h == INVALID_HANDLE_VALUE) return nullptr;
  return adopt_wait_timer(h);
}

std::unique_ptr<WaitTimer> adopt_wait_timer(void* timer) noexcept {
  try {
    return std::make_unique<HighResolutionTimer>(timer);
  } catch (...) {
    ::CloseHandle(timer);
    return nullptr;
  }
}

void Win32Timing::relax() noexcept { YieldProcessor(); }

void Win32Timing::yield() noexcept { ::SwitchToThread(); }

void Win32Timing::sleep(nanoseconds duration) noexcept {
  // Sleep counts whole milliseconds; rounding up never wakes before the time asked.
  const auto ms = (duration.count() + 999'999) / 1'000'000;
  ::Sleep(static_cast<DWORD>(std::clamp<long long>(ms, 0, 0x7FFFFFFF)));
}

void Win32Timing::begin_fine_resolution() noexcept { ::timeBeginPeriod(1); }

void Win32Timing::end_fine_resolution() noexcept { ::timeEndPeriod(1); }

void Win32ThreadTuning::raise_to_time_critical() noexcept {
  ::SetThreadPriority(::GetCurrentThread(), THREAD_PRIORITY_TIME_CRITICAL);
}

void Win32ThreadTuning::join_games_task() noexcept {
  using Fn = HANDLE(WINAPI*)(LPCWSTR, LPDWORD);
  static const Fn set_characteristics = resolve<Fn>(L"avrt.dll", "AvSetMmThreadCharacteristicsW", true);
  if (set_characteristics == nullptr) return;
  DWORD task_index = 0;
  set_characteristics(L"Games", &task_index);  // kept until the thread ends
}

void Win32ThreadTuning::name_current_thread(const char* name) noexcept {
  using Fn = HRESULT(WINAPI*)(HANDLE, PCWSTR);
  static const Fn set_description = resolve<Fn>(L"kernel32.dll", "SetThreadDescription", false);
  if (set_description == nullptr) return;
  try {
    const std::wstring text = wide(name);
    set_description(::GetCurrentThread(), text.c_str());
  } catch (...) {
  }
}

}  // namespace tt::platform::windows
