#include <windows.h>
#include <psapi.h>
#include <tlhelp32.h>
#include <winternl.h>

#include <algorithm>
#include <cstddef>
#include <unordered_map>
#include <vector>

#include "file_time.hpp"
#include "handle.hpp"
#include "process_table_win.hpp"

namespace tt::platform::windows {
namespace {

static_assert(sizeof(PROCESSENTRY32W) == 568);
static_assert(sizeof(PROCESS_MEMORY_COUNTERS) == 72);
static_assert(offsetof(SYSTEM_PROCESS_INFORMATION, UniqueProcessId) == 80);
static_assert(offsetof(SYSTEM_PROCESS_INFORMATION, SessionId) == 100);

constexpr NTSTATUS kInfoLengthMismatch = static_cast<NTSTATUS>(0xC0000004);

struct Times {
  std::uint64_t created = 0;
  std::uint64_t cpu = 0;
};

std::optional<Times> process_times(HANDLE process) {
  FILETIME created{}, exited{}, kernel{}, user{};
  if (!::GetProcessTimes(process, &created, &exited, &kernel, &user)) return std::nullopt;
  return Times{file_time_units(created), file_time_units(kernel) + file_time_units(user)};
}

// The Win32 path of the process's executable; empty when it cannot be read.
std::u16string image_path(HANDLE process) {
  constexpr DWORD kLongestPath = 32768;
  std::vector<wchar_t> buffer(MAX_PATH);
  for (;;) {
    DWORD size = static_cast<DWORD>(buffer.size());
    if (::QueryFullProcessImageNameW(process, 0, buffer.data(), &size)) {
      return std::u16string(buffer.data(), buffer.data() + size);
    }
    if (::GetLastError() != ERROR_INSUFFICIENT_BUFFER || buffer.size() >= kLongestPath) return {};
    buffer.resize(std::min<std::size_t>(buffer.size() * 4, kLongestPath));
  }
}

std::optional<OpenedProcess> open_process(DWORD pid) {
  Handle process(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
  if (!process.valid()) return std::nullopt;
  OpenedProcess opened;
  opened.image_path = image_path(process.get());
  if (const auto times = process_times(process.get())) opened.created = times->created;
  // Asked by id, but while the handle keeps that id on this process.
  DWORD session = 0;
  if (::ProcessIdToSessionId(pid, &session)) opened.session = session;
  return opened;
}

// The session of each process id, from the system's own list of processes, which asks
// no access to any of them: ProcessIdToSessionId opens the process itself, and is
// refused wherever OpenProcess is. Empty when the list cannot be read.
std::unordered_map<std::uint32_t, std::uint32_t> sessions_by_id() {
  std::vector<std::uint64_t> buffer(256 * 1024 / sizeof(std::uint64_t));
  for (;;) {
    const auto size = static_cast<ULONG>(buffer.size() * sizeof(std::uint64_t));
    ULONG needed = 0;
    const NTSTATUS status = ::NtQuerySystemInformation(SystemProcessInformation, buffer.data(), size, &needed);
    if (status == kInfoLengthMismatch) {
      // Processes may start before the next try: room for some more.
      buffer.resize((std::max<std::size_t>(needed, size) + 64 * 1024) / sizeof(std::uint64_t) + 1);
      continue;
    }
    if (!NT_SUCCESS(status)) return {};
    break;
  }
  std::unordered_map<std::uint32_t, std::uint32_t> sessions;
  for (const auto* at = reinterpret_cast<const std::byte*>(buffer.data());;) {
    const auto& process = *reinterpret_cast<const SYSTEM_PROCESS_INFORMATION*>(at);
    sessions[static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(process.UniqueProcessId))] =
        process.SessionId;
    if (process.NextEntryOffset == 0) break;
    at += process.NextEntryOffset;
  }
  return sessions;
}

}  // namespace

SysResult<std::vector<ProcessEntry>> Win32ProcessTable::snapshot() {
  Handle snap(::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
  if (!snap.valid()) return sys_fail(::GetLastError());
  std::vector<ProcessEntry> listed;
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = ::Process32FirstW(snap.get(), &entry); more; more = ::Process32NextW(snap.get(), &entry)) {
    ProcessEntry e;
    e.pid = entry.th32ProcessID;
    const wchar_t* name = entry.szExeFile;
    std::size_t length = 0;
    while (length < MAX_PATH && name[length] != L'\0') ++length;
    e.exe_file.assign(name, name + length);
    listed.push_back(std::move(e));
  }
  // The snapshot holds names only; each process is opened afterwards, and its name and
  // identity are taken from that one open process.
  std::optional<std::unordered_map<std::uint32_t, std::uint32_t>> sessions;  // read when first needed
  return confirm_snapshot(
      std::move(listed), [](std::uint32_t pid) { return open_process(pid); },
      [&sessions](std::uint32_t pid) -> std::optional<std::uint32_t> {
        if (!sessions) sessions = sessions_by_id();
        const auto it = sessions->find(pid);
        if (it == sessions->end()) return std::nullopt;
        return it->second;
      });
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
