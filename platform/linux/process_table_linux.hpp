#pragma once
// The real processes of Linux, read from /proc, in Windows' shapes: a process is named
// by its executable's file name, lower-cased; times are in 100-nanosecond units; the
// "session" of a process is the user it runs as, since a Linux user's processes are
// what one Windows session holds.

#include "tt/platform/process_table.hpp"

namespace tt::platform::linux_backend {

class ProcProcessTable final : public ProcessTable {
 public:
  SysResult<std::vector<ProcessEntry>> snapshot() override;
  std::optional<ProcessReading> read(std::uint32_t pid) override;
  // SIGKILL through a pidfd, after checking that the pidfd's process has the creation
  // time given (a signal cannot carry an exit code, so `exit_code` is not seen).
  SysResult<void> terminate(std::uint32_t pid, std::uint64_t created, std::uint32_t exit_code) override;
  std::uint32_t current_session() override;
};

}  // namespace tt::platform::linux_backend
