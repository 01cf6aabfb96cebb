#pragma once
// The processes running on the machine, as Windows' process snapshot shows them, with
// what the tools read about each one and the one way they end a process. A process is
// named by its id together with its creation time: ids are reused as soon as a process
// ends, so every call that acts on a process after a snapshot first makes sure the id
// still belongs to the process the snapshot saw.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "tt/platform/win_error.hpp"

namespace tt::platform {

struct ProcessEntry {
  std::uint32_t pid = 0;
  // The executable's file name as the snapshot holds it (UTF-16, possibly ill-formed).
  std::u16string exe_file;
  // When the process was created, in 100-nanosecond units since 1601-01-01 UTC;
  // nothing when it could not be read.
  std::optional<std::uint64_t> created;
  // The session (Windows) or user (Linux) it runs in; nothing when it could not be read.
  std::optional<std::uint32_t> session;
};

// What one process has used: its processor time (kernel plus user, in 100-nanosecond
// units), its working set in bytes (0 when it could not be read) and its creation time.
struct ProcessReading {
  std::uint64_t cpu_time = 0;
  std::uint64_t working_set = 0;
  std::uint64_t created = 0;
};

// What one handle on a process reads of it. While the handle is open, the process's id
// passes to no other process, so all of it, a session read by that id included,
// belongs to the one process.
struct OpenedProcess {
  std::u16string image_path;  // the executable's full path; empty when it could not be read
  std::optional<std::uint64_t> created;
  std::optional<std::uint32_t> session;
};

// A snapshot that lists each process's id and file name only, completed by opening each
// id afterwards (`open` gives nothing when it cannot be opened). By then an id may have
// passed to a new process: an entry whose id holds a process of another executable is
// dropped, since the listed one has ended. An entry whose process cannot be opened, or
// whose executable cannot be read, keeps its name without creation time, so nothing acts
// on it. Every entry kept has the session read on its opened process or, failing that,
// the one `session_of` gives for its id without opening it: a process that cannot be
// opened still counts as running in its session. The order is kept.
std::vector<ProcessEntry> confirm_snapshot(
    std::vector<ProcessEntry> listed, const std::function<std::optional<OpenedProcess>(std::uint32_t pid)>& open,
    const std::function<std::optional<std::uint32_t>(std::uint32_t pid)>& session_of);

class ProcessTable {
 public:
  virtual ~ProcessTable() = default;
  // Every process of one snapshot, in the snapshot's order.
  virtual SysResult<std::vector<ProcessEntry>> snapshot() = 0;
  // Processor time and working set of the process now holding `pid`; nothing when it
  // cannot be opened or its times cannot be read.
  virtual std::optional<ProcessReading> read(std::uint32_t pid) = 0;
  // Ends the process `pid` with `exit_code`, but only while the id still names the
  // process created at `created`; one that cannot be opened, that is another process by
  // now, or that refuses to end is an error.
  virtual SysResult<void> terminate(std::uint32_t pid, std::uint64_t created, std::uint32_t exit_code) = 0;
  // The session (Windows) or user (Linux) of the calling process.
  virtual std::uint32_t current_session() = 0;
};

}  // namespace tt::platform
