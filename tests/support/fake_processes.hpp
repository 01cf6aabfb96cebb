#pragma once
// A scripted machine for the tools that list and close programs: a process table, the
// top-level windows and the machine readings, all in memory. Waiting advances the fake
// tick count at once and runs the test's hook, so a test can let programs end "later".

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tt/platform/machine.hpp"
#include "tt/platform/process_table.hpp"
#include "tt/platform/top_windows.hpp"
#include "tt/text/text.hpp"

namespace tt::testing {

class FakeProcessTable final : public platform::ProcessTable {
 public:
  static constexpr std::uint32_t kOurSession = 1;

  struct Process {
    std::uint32_t pid = 0;
    std::string exe;
    std::uint64_t cpu_time = 0;
    std::uint64_t working_set = 0;
    bool readable = true;  // whether OpenProcess would let us open it, as anti-cheat may not
    std::uint32_t session = kOurSession;
    std::uint64_t created = 0;  // 0: the pid times 1000
  };
  struct Termination {
    std::uint32_t pid;
    std::uint32_t exit_code;
  };

  void add(Process p) {
    if (p.created == 0) p.created = std::uint64_t{p.pid} * 1000;
    processes.push_back(std::move(p));
  }
  void remove(std::uint32_t pid) { std::erase_if(processes, [&](const Process& p) { return p.pid == pid; }); }
  Process* find(std::uint32_t pid) {
    for (Process& p : processes) {
      if (p.pid == pid) return &p;
    }
    return nullptr;
  }

  // The process ends a little later, before the next snapshot, as a program does once
  // it has handled a close request.
  void exit_soon(std::uint32_t pid) { exiting.push_back(pid); }

  platform::SysResult<std::vector<platform::ProcessEntry>> snapshot() override {
    ++snapshots;
    for (std::uint32_t pid : exiting) remove(pid);
    exiting.clear();
    if (snapshot_error && (!fails_snapshot || fails_snapshot(snapshots))) return platform::sys_fail(*snapshot_error);
    // Names first, then each process opened, as Windows' snapshot is taken.
    std::vector<platform::ProcessEntry> listed;
    for (const Process& p : processes) listed.push_back({p.pid, text::to_utf16(p.exe), std::nullopt, std::nullopt});
    auto out = platform::confirm_snapshot(
        std::move(listed),
        [this](std::uint32_t pid) -> std::optional<platform::OpenedProcess> {
          const Process* p = find(pid);
          if (p == nullptr || !p->readable) return std::nullopt;
          return platform::OpenedProcess{text::to_utf16("C:\\Programs\\" + p->exe), p->created, p->session};
        },
        [this](std::uint32_t pid) -> std::optional<std::uint32_t> {
          const Process* p = find(pid);
          if (p == nullptr) return std::nullopt;
          return p->session;
        });
    if (after_snapshot) after_snapshot();
    return out;
  }
  std::optional<platform::ProcessReading> read(std::uint32_t pid) override {
    const Process* p = find(pid);
    if (p == nullptr || !p->readable) return std::nullopt;
    return platform::ProcessReading{p->cpu_time, p->working_set, p->created};
  }
  platform::SysResult<void> terminate(std::uint32_t pid, std::uint64_t created, std::uint32_t exit_code) override {
    const Process* p = find(pid);
    if (p == nullptr || p->created != created) return platform::sys_fail(87);
    if (refuse_termination) return platform::sys_fail(5);
    terminated.push_back({pid, exit_code});
    remove(pid);
    return {};
  }
  std::uint32_t current_session() override { return kOurSession; }

  std::vector<Process> processes;
  std::vector<std::uint32_t> exiting;
  // Snapshots fail with this error: every one, or those whose number (counted from 1)
  // `fails_snapshot` picks.
  std::optional<platform::WinError> snapshot_error;
  std::function<bool(int n)> fails_snapshot;
  bool refuse_termination = false;
  std::vector<Termination> terminated;
  int snapshots = 0;
  std::function<void()> after_snapshot;
};

class FakeWindows final : public platform::TopWindows {
 public:
  struct Window {
    platform::TopWindow window;
    std::function<void()> on_close;  // what the program does when asked to close
  };

  void add(platform::TopWindow w, std::function<void()> on_close = {}) {
    windows.push_back({w, std::move(on_close)});
  }
  bool enumerate(const std::function<void(const platform::TopWindow&)>& visit) override {
    for (const Window& w : windows) visit(w.window);
    return !fail;
  }
  bool request_close(std::uint64_t handle) override {
    close_requests.push_back(handle);
    for (Window& w : windows) {
      if (w.window.handle == handle) {
        if (w.on_close) w.on_close();
        return true;
      }
    }
    return false;
  }

  std::vector<Window> windows;
  std::vector<std::uint64_t> close_requests;
  bool fail = false;
};

class FakeMachine final : public platform::Machine {
 public:
  std::optional<platform::SystemTimes> system_times() override {
    if (times.empty()) return std::nullopt;
    auto t = times.front();
    if (times.size() > 1) times.erase(times.begin());
    return t;
  }
  std::optional<platform::MemoryStatus> memory_status() override { return memory; }
  std::uint32_t processor_count() override { return processors; }
  std::uint64_t tick_count_ms() override { return tick; }
  void sleep_ms(std::uint32_t ms) override {
    tick += ms;
    slept_ms += ms;
    if (on_sleep) on_sleep(tick);
  }

  // Readings given in turn; the last one stays. A nullopt fails that reading.
  std::vector<std::optional<platform::SystemTimes>> times;
  std::optional<platform::MemoryStatus> memory = platform::MemoryStatus{16ull << 30, 8ull << 30, 50};
  std::uint32_t processors = 8;
  std::uint64_t tick = 3'600'000;
  std::uint64_t slept_ms = 0;
  std::function<void(std::uint64_t tick)> on_sleep;
};

}  // namespace tt::testing
