#include "tt/tools/processes.hpp"

#include <algorithm>
#include <map>
#include <unordered_map>

#include "tt/text/text.hpp"
#include "tt/tools/programs.hpp"

namespace tt::tools {
namespace {

// The load is measured over this interval.
constexpr std::uint32_t kSampleMs = 500;

// The idle pseudo-process and the kernel's System process are never listed.
bool is_listed(std::uint32_t pid) { return pid != 0 && pid != 4; }

std::string display_name(std::string_view exe) {
  while (exe.ends_with(".exe")) exe.remove_suffix(4);
  return std::string(exe);
}

struct FirstReading {
  std::uint64_t created;
  std::uint64_t cpu_time;
};

}  // namespace

platform::SysResult<std::vector<RunningProcess>> take_process_snapshot(const platform::Platform& p) {
  auto entries = p.process_table.snapshot();
  if (!entries) return platform::sys_fail(entries.error());
  std::vector<RunningProcess> out;
  out.reserve(entries->size());
  for (const platform::ProcessEntry& e : *entries) {
    out.push_back({e.pid, text::ascii_lower(text::from_utf16(e.exe_file)), e.created, e.session});
  }
  return out;
}

std::vector<RunningProcess> snapshot_processes(const platform::Platform& p) {
  return take_process_snapshot(p).value_or(std::vector<RunningProcess>());
}

bool in_callers_session(const platform::Platform& p, const RunningProcess& process) {
  return process.session && *process.session == p.process_table.current_session();
}

bool still_same_process(const platform::Platform& p, const RunningProcess& process) {
  if (!process.created) return false;
  const auto now = p.process_table.read(process.pid);
  return now && now->created == *process.created;
}

std::optional<ProcessTimes> system_cpu_times(const platform::Platform& p) {
  const auto t = p.machine.system_times();
  if (!t) return std::nullopt;
  const std::uint64_t total = t->kernel + t->user;
  return ProcessTimes{total - t->idle, total};
}

void enum_visible_windows_proc(WindowCollector& collector, const platform::TopWindow& window) {
  if (window.has_owner || !window.visible) return;
  if (collector.mode == WindowCollector::Mode::pids) {
    collector.pids.push_back(window.pid);
  } else if (std::find(collector.wanted.begin(), collector.wanted.end(), window.pid) != collector.wanted.end()) {
    collector.windows.push_back(window.handle);
  }
}

bool collect_windows(const platform::Platform& p, std::initializer_list<WindowCollector*> collectors) {
  return p.windows.enumerate([&](const platform::TopWindow& w) {
    for (WindowCollector* collector : collectors) enum_visible_windows_proc(*collector, w);
  });
}

bool collect_windows(const platform::Platform& p, WindowCollector& collector) {
  return collect_windows(p, {&collector});
}

std::vector<RunningApp> list_processes(const platform::Platform& p, std::span<const std::string> user_list) {
  // The first reading of each process, with its creation time: an id that names
  // another process by the second snapshot adds no load.
  std::unordered_map<std::uint32_t, FirstReading> first;
  for (const RunningProcess& process : snapshot_processes(p)) {
    if (const auto r = p.process_table.read(process.pid)) first[process.pid] = {r->created, r->cpu_time};
  }
  const auto times1 = system_cpu_times(p);
  p.machine.sleep_ms(kSampleMs);
  const auto times2 = system_cpu_times(p);
  std::optional<std::uint64_t> interval;
  if (times1 && times2 && times2->total > times1->total) interval = times2->total - times1->total;

  WindowCollector windowed;
  collect_windows(p, windowed);

  std::map<std::string, RunningApp> groups;  // by exe: byte order
  for (const RunningProcess& process : snapshot_processes(p)) {
    if (!is_listed(process.pid)) continue;
    auto reading = p.process_table.read(process.pid);
    // A reading of a process that replaced the listed one under the same id is not its.
    if (reading && process.created && reading->created != *process.created) reading.reset();
    auto [it, added] = groups.try_emplace(process.exe);
    RunningApp& app = it->second;
    if (added) {
      app.name = display_name(process.exe);
      app.exe = process.exe;
      app.is_protected = is_protected_program(process.exe, user_list);
    }
    ++app.processes;
    if (std::find(windowed.pids.begin(), windowed.pids.end(), process.pid) != windowed.pids.end()) {
      app.has_window = true;
    }
    if (!reading) continue;
    app.ram_bytes = app.ram_bytes.value_or(0) + reading->working_set;
    const auto before = first.find(process.pid);
    if (interval && before != first.end() && before->second.created == reading->created) {
      const std::uint64_t used =
          reading->cpu_time > before->second.cpu_time ? reading->cpu_time - before->second.cpu_time : 0;
      app.cpu_percent = app.cpu_percent.value_or(0) + static_cast<double>(used) / static_cast<double>(*interval) * 100;
    }
  }

  std::vector<RunningApp> apps;
  apps.reserve(groups.size());
  for (auto& [exe, app] : groups) apps.push_back(std::move(app));
  std::stable_sort(apps.begin(), apps.end(), [](const RunningApp& a, const RunningApp& b) {
    return a.ram_bytes.value_or(0) > b.ram_bytes.value_or(0);
  });
  return apps;
}

Result<AppsReply> apps_reply(
    const std::function<Result<std::vector<std::string>>()>& protected_apps,
    const std::function<std::vector<RunningApp>(std::span<const std::string>)>& running_apps) {
  const auto user_list = protected_apps();
  if (!user_list) return fail(user_list.error());
  AppsReply reply;
  reply.apps = running_apps(*user_list);
  auto now = protected_apps();
  if (!now) return fail(std::move(now.error()));
  reply.user_protected = std::move(*now);
  return reply;
}

Result<AppsReply> apps_reply(const platform::Platform& p) {
  return apps_reply([&p] { return load_protected_apps(p); },
                    [&p](std::span<const std::string> user_list) { return list_processes(p, user_list); });
}

}  // namespace tt::tools
