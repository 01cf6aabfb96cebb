#include "input_win.hpp"

#include <windows.h>
#include <mmsystem.h>

#include <algorithm>
#include <string>

#include "wide.hpp"

#ifndef CREATE_WAITABLE_TIMER_HIGH_RESOLUTION
#define CREATE_WAITABLE_TIMER_HIGH_RESOLUTION 0x00000002
#endif
#ifndef MAPVK_VK_TO_VSC_EX
#define MAPVK_VK_TO_VSC_EX 4
#endif

namespace tt::platform::windows {
namespace {

static_assert(sizeof(void*) != 8 || sizeof(INPUT) == 40, "INPUT is 40 bytes on 64-bit Windows");

using std::chrono::nanoseconds;

INPUT to_input(const InputRecord& record) {
  INPUT in{};
  if (const auto* k = std::get_if<KeyboardInput>(&record)) {
    in.type = INPUT_KEYBOARD;
    in.ki.wVk = k->vk;
    in.ki.wScan = k->scan;
    in.ki.dwFlags = k->flags;
    in.ki.time = k->time;
    in.ki.dwExtraInfo = static_cast<ULONG_PTR>(k->extra_info);
  } else {
    const auto& m = std::get<MouseInput>(record);
    in.type = INPUT_MOUSE;
    in.mi.dx = m.dx;
    in.mi.dy = m.dy;
    in.mi.mouseData = m.mouse_data;
    in.mi.dwFlags = m.flags;
    in.mi.time = m.time;
    in.mi.dwExtraInfo = static_cast<ULONG_PTR>(m.extra_info);
  }
  return in;
}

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

std::uint32_t Win32Input::send(const InputRecord& record) noexcept {
  INPUT in = to_input(record);
  return ::SendInput(1, &in, sizeof(INPUT));
}

std::uint32_t Win32Input::vk_to_scan_code_ex(std::uint32_t vk) noexcept {
  return ::MapVirtualKeyW(vk, MAPVK_VK_TO_VSC_EX);
}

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
