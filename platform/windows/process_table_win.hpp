#pragma once
// Processes through Win32: the Toolhelp snapshot with each entry's name checked against
// its opened process (QueryFullProcessImageNameW), and the session of one that cannot be
// opened from the system's process list (NtQuerySystemInformation); OpenProcess with
// GetProcessTimes and K32GetProcessMemoryInfo, and TerminateProcess.

#include "tt/platform/process_table.hpp"

namespace tt::platform::windows {

class Win32ProcessTable final : public ProcessTable {
 public:
  SysResult<std::vector<ProcessEntry>> snapshot() override;
  std::optional<ProcessReading> read(std::uint32_t pid) override;
  SysResult<void> terminate(std::uint32_t pid, std::uint64_t created, std::uint32_t exit_code) override;
  std::uint32_t current_session() override;
};

}  // namespace tt::platform::windows
