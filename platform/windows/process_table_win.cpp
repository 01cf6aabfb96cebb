#include <windows.h>
#include <psapi.h>
#include <tlhelp32.h>

#include "file_time.hpp"
#include "handle.hpp"
#include "process_table_win.hpp"

namespace tt::platform::windows {
namespace {

static_assert(sizeof(PROCESSENTRY32W) == 568);
static_assert(sizeof(PROCESS_MEMORY_COUNTERS) == 72);


struct Times {
  std::uint64_t created = 0;
  std::uint64_t cpu = 0;
};

std::optional<Times> process_times(HANDLE process) {
  FILETIME created{}, exited{}, kernel{}, user{};
  if (!::GetProcessTimes(process, &created, &exited, &kernel, &user)) return std::nullopt;
  return Times{file_time_units(created), file_time_units(kernel) + file_time_units(user)};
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

}  // namespace tt::platform::windows
