#pragma once
// The running programs: one entry per executable name with its process count, memory,
// processor load and whether it shows a window, as the web page lists them; and the
// process and window readings the close features share.

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "tt/json/record.hpp"
#include "tt/platform/platform.hpp"
#include "tt/result.hpp"

namespace tt::tools {

struct RunningApp {
  std::string name;  // `exe` without its trailing ".exe"s
  std::string exe;   // the executable's file name, ASCII lower-cased
  std::uint32_t processes = 0;
  std::optional<std::uint64_t> ram_bytes;
  std::optional<double> cpu_percent;  // share of all processors together
  bool has_window = false;
  bool is_protected = false;
};

// The reply of the running-programs request.
struct AppsReply {
  std::vector<RunningApp> apps;
  std::vector<std::string> user_protected;
};

// One process of a snapshot, its name decoded (ill-formed UTF-16 as U+FFFD) and ASCII
// lower-cased.
struct RunningProcess {
  std::uint32_t pid = 0;
  std::string exe;
  std::optional<std::uint64_t> created;
  std::optional<std::uint32_t> session;
};

// The processes of one snapshot in snapshot order, or the system's error.
platform::SysResult<std::vector<RunningProcess>> take_process_snapshot(const platform::Platform& p);
// The same, empty when no snapshot could be taken.
std::vector<RunningProcess> snapshot_processes(const platform::Platform& p);

// Whether the process runs in the caller's session: the close features act on no
// other user's programs.
bool in_callers_session(const platform::Platform& p, const RunningProcess& process);

// Whether `pid` still names the process the snapshot saw (ids are reused at once).
bool still_same_process(const platform::Platform& p, const RunningProcess& process);

struct ProcessTimes {
  std::uint64_t busy = 0;   // kernel + user - idle
  std::uint64_t total = 0;  // kernel + user
};
std::optional<ProcessTimes> system_cpu_times(const platform::Platform& p);

// Collects the visible top-level windows without an owner: in pid mode the process id
// of each (a pid may repeat), in window mode the handles of those whose process is one
// of `wanted`.
struct WindowCollector {
  enum class Mode { pids, windows };
  Mode mode = Mode::pids;
  std::vector<std::uint32_t> wanted;
  std::vector<std::uint32_t> pids;
  std::vector<std::uint64_t> windows;
};
void enum_visible_windows_proc(WindowCollector& collector, const platform::TopWindow& window);
// Runs the collectors over every top-level window, in one enumeration; false when it
// failed part way (what was collected stands).
bool collect_windows(const platform::Platform& p, std::initializer_list<WindowCollector*> collectors);
bool collect_windows(const platform::Platform& p, WindowCollector& collector);

// Every program of the snapshot, the largest memory first (equal sizes by name). Takes
// half a second to measure the processor load. Never fails: what cannot be read is
// left out or null.
std::vector<RunningApp> list_processes(const platform::Platform& p, std::span<const std::string> user_list);

// The running programs with the user's protected list: the list is read for the
// programs and once more for the reply, so a change made meanwhile shows. A list that
// cannot be read fails the reply: shown as empty, it would be saved back as empty.
Result<AppsReply> apps_reply(
    const std::function<Result<std::vector<std::string>>()>& protected_apps,
    const std::function<std::vector<RunningApp>(std::span<const std::string>)>& running_apps);
// The same with load_protected_apps and list_processes.
Result<AppsReply> apps_reply(const platform::Platform& p);

}  // namespace tt::tools

template <>
struct tt::json::Record<tt::tools::RunningApp> {
  using T = tt::tools::RunningApp;
  static constexpr std::string_view name = "RunningApp";
  static constexpr auto fields =
      std::make_tuple(required("name", &T::name), required("exe", &T::exe), required("processes", &T::processes),
                      optional("ramBytes", &T::ram_bytes), optional("cpuPercent", &T::cpu_percent),
                      required("hasWindow", &T::has_window), required("protected", &T::is_protected));
};

template <>
struct tt::json::Record<tt::tools::AppsReply> {
  using T = tt::tools::AppsReply;
  static constexpr std::string_view name = "AppsReply";
  static constexpr auto fields =
      std::make_tuple(required("apps", &T::apps), required("userProtected", &T::user_protected));
};
