#include <windows.h>
#include <psapi.h>
#include <tlhelp32.h>

#include "handle.hpp"
#include "process_table_win.hpp"

namespace tt::platform::windows {
namespace {

static_assert(sizeof(PROCESSENTRY32W) == 568);
static_assert(sizeof(PROCESS_MEMORY_COUNTERS) == 72);
static_assert(sizeof(MEMORYSTATUSEX) == 64);

std::uint64_t units(const FILETIME& t) { return (std::uint64_t{t.dwHighDateTime} << 32) | t.dwLowDateTime; }

struct Times {
  std::uint64_t created = 0;
  std::uint64_t cpu = 0;
};

std::optional<Times> process_times(HANDLE process) {
  FILETIME created{}, exited{}, kernel{}, user{};
  if (!::GetProcessTimes(process, &created, &exited, &kernel, &user)) return std::nullopt;
  return Times{units(created), units(kernel) + units(user)};
}

}  // namespace

SysResult<std::vector<ProcessEntry>> Win32ProcessTable::snapshot() {
  Handle snap(::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
  if (!snap.valid()) return sys_fail(::GetLastError());
  std::vector<ProcessEntry> entries;
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = ::Process32FirstW(snap.get(), &entry); more; more = ::Process32NextW(snap.get(), &entry)) {
    ProcessEntry e;
    e.pid = entry.th32ProcessID;
    const wchar_t* name = entry.szExeFile;
    std::size_t length = 0;
    while (length < MAX_PATH && name[length] != L'\0') ++length;
    e.exe_file.assign(name, name + length);
    Handle process(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, e.pid));
    if (process.valid()) {
      if (const auto times = process_times(process.get())) e.created = times->created;
    }
    DWORD session = 0;
    if (::ProcessIdToSessionId(e.pid, &session)) e.session = session;
    entries.push_back(std::move(e));
  }
  return entries;
}

std::optional<ProcessReading> Win32ProcessTable::read(std::uint32_t pid) {
  Handle process(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
  if (!process.valid()) return std::nullopt;
  const auto times = process_times(process.get());
  if (!times) return std::nullopt;
  ProcessReading r{times->cpu, 0, times->created};
  PROCESS_MEMORY_COUNTERS counters{};
  counters.cb = sizeof counters;
  if (::K32GetProcessMemoryInfo(process.get(), &counters, sizeof counters)) r.working_set = counters.WorkingSetSize;
  return r;
}

SysResult<void> Win32ProcessTable::terminate(std::uint32_t pid, std::uint64_t created, std::uint32_t exit_code) {
  // The handle holds on to one process, so once its creation time matches, the
  // termination cannot reach a newer process that was given the same id.
  Handle process(::OpenProcess(PROCESS_TERMINATE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
  if (!process.valid()) return sys_fail(::GetLastError());
  const auto times = process_times(process.get());
  if (!times) return sys_fail(::GetLastError());
  if (times->created != created) return sys_fail(ERROR_INVALID_PARAMETER);
  if (!::TerminateProcess(process.get(), exit_code)) return sys_fail(::GetLastError());
  return {};
}

std::uint32_t Win32ProcessTable::current_session() {
  DWORD session = 0;
  ::ProcessIdToSessionId(::GetCurrentProcessId(), &session);
  return session;
}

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

std::optional<SystemTimes> Win32Machine::system_times() {
  FILETIME idle{}, kernel{}, user{};
  if (!::GetSystemTimes(&idle, &kernel, &user)) return std::nullopt;
  return SystemTimes{units(idle), units(kernel), units(user)};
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
