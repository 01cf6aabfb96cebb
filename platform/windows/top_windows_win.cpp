#include "top_windows_win.hpp"

#include <windows.h>

namespace tt::platform::windows {

bool Win32TopWindows::enumerate(const std::function<void(const TopWindow&)>& visit) {
  const auto callback = [](HWND hwnd, LPARAM param) -> BOOL {
    DWORD pid = 0;
    ::GetWindowThreadProcessId(hwnd, &pid);
    TopWindow w;
    w.handle = reinterpret_cast<std::uintptr_t>(hwnd);
    w.pid = pid;
    w.visible = ::IsWindowVisible(hwnd) != FALSE;
    w.has_owner = ::GetWindow(hwnd, GW_OWNER) != nullptr;
    (*reinterpret_cast<const std::function<void(const TopWindow&)>*>(param))(w);
    return TRUE;
  };
  return ::EnumWindows(callback, reinterpret_cast<LPARAM>(&visit)) != FALSE;
}

bool Win32TopWindows::request_close(std::uint64_t handle) {
  return ::PostMessageW(reinterpret_cast<HWND>(static_cast<std::uintptr_t>(handle)), WM_CLOSE, 0, 0) != FALSE;
}

}  // namespace tt::platform::windows
