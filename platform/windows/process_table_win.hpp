#pragma once
// Processes, top-level windows and machine readings through Win32: the Toolhelp
// snapshot, OpenProcess with GetProcessTimes and K32GetProcessMemoryInfo,
// TerminateProcess, EnumWindows with PostMessageW, GetSystemTimes,
// GlobalMemoryStatusEx, GetTickCount64 and GetSystemInfo.

#include "tt/platform/machine.hpp"
#include "tt/platform/process_table.hpp"
#include "tt/platform/top_windows.hpp"

namespace tt::platform::windows {

class Win32ProcessTable final : public ProcessTable {
 public:
  SysResult<std::vector<ProcessEntry>> snapshot() override;
  std::optional<ProcessReading> read(std::uint32_t pid) override;
  SysResult<void> terminate(std::uint32_t pid, std::uint64_t created, std::uint32_t exit_code) override;
  std::uint32_t current_session() override;
};

class Win32TopWindows final : public TopWindows {
 public:
  bool enumerate(const std::function<void(const TopWindow&)>& visit) override;
  bool request_close(std::uint64_t handle) override;
};

class Win32Machine final : public Machine {
 public:
  std::optional<SystemTimes> system_times() override;
  std::optional<MemoryStatus> memory_status() override;
  std::uint32_t processor_count() override;
  std::uint64_t tick_count_ms() override;
  void sleep_ms(std::uint32_t ms) override;
};

}  // namespace tt::platform::windows
