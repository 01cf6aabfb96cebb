#pragma once
// A thread of a test's own that installs low-level hooks and runs the message loop
// Windows calls them from: to the code under test, another program's hooks.

#include <windows.h>

#include <condition_variable>
#include <mutex>
#include <thread>

namespace tt::testing {

class LowLevelHookThread {
 public:
  // Installs `keyboard` (WH_KEYBOARD_LL) and `mouse` (WH_MOUSE_LL); either may be null.
  LowLevelHookThread(HOOKPROC keyboard, HOOKPROC mouse) {
    thread_ = std::thread([this, keyboard, mouse] {
      HHOOK kb = keyboard != nullptr ? ::SetWindowsHookExW(WH_KEYBOARD_LL, keyboard, ::GetModuleHandleW(nullptr), 0)
                                     : nullptr;
      HHOOK ms =
          mouse != nullptr ? ::SetWindowsHookExW(WH_MOUSE_LL, mouse, ::GetModuleHandleW(nullptr), 0) : nullptr;
      MSG msg;
      ::PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE);  // the thread has a queue from here on
      {
        const std::lock_guard lock(mutex_);
        id_ = ::GetCurrentThreadId();
        hooked_ = (keyboard == nullptr || kb != nullptr) && (mouse == nullptr || ms != nullptr);
        ready_ = true;
      }
      changed_.notify_all();
      while (::GetMessageW(&msg, nullptr, 0, 0) > 0) {
        ::TranslateMessage(&msg);
        ::DispatchMessageW(&msg);
      }
      if (kb != nullptr) ::UnhookWindowsHookEx(kb);
      if (ms != nullptr) ::UnhookWindowsHookEx(ms);
    });
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return ready_; });
  }
  ~LowLevelHookThread() {
    ::PostThreadMessageW(id_, WM_QUIT, 0, 0);
    thread_.join();
  }
  LowLevelHookThread(const LowLevelHookThread&) = delete;
  LowLevelHookThread& operator=(const LowLevelHookThread&) = delete;

  // Whether the system took every hook asked for.
  bool hooked() const { return hooked_; }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::thread thread_;
  DWORD id_ = 0;
  bool hooked_ = false;
  bool ready_ = false;
};

}  // namespace tt::testing
