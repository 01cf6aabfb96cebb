#include "machine_win.hpp"

#include <windows.h>

#include "file_time.hpp"

namespace tt::platform::windows {
namespace {

static_assert(sizeof(MEMORYSTATUSEX) == 64);

}  // namespace

std::optional<SystemTimes> Win32Machine::system_times() {
  FILETIME idle{}, kernel{}, user{};
  if (!::GetSystemTimes(&idle, &kernel, &user)) return std::nullopt;
  return SystemTimes{file_time_units(idle), file_time_units(kernel), file_time_units(user)};
}

std::optional<MemoryStatus> Win32Machine::memory_status() {
  MEMORYSTATUSEX status{};
  status.dwLength = sizeof status;
  if (!::GlobalMemoryStatusEx(&status)) return std::nullopt;
  return MemoryStatus{status.ullTotalPhys, status.ullAvailPhys, status.dwMemoryLoad};
}

std::uint32_t Win32Machine::processor_count() {
  SYSTEM_INFO info{};
  ::GetSystemInfo(&info);
  return info.dwNumberOfProcessors;
}

std::uint64_t Win32Machine::tick_count_ms() { return ::GetTickCount64(); }

void Win32Machine::sleep_ms(std::uint32_t ms) { ::Sleep(ms); }

}  // namespace tt::platform::windows
