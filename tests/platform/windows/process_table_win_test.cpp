// Processes, windows and machine readings through Win32 (under Wine in the test run).
// Every process a test looks for, ends or asks to close is one it started itself,
// under a name no other process has.

#include <gtest/gtest.h>
#include <windows.h>

#include "machine_win.hpp"
#include "process_table_win.hpp"
#include "support/child_process.hpp"
#include "support/temp_dir.hpp"
#include "support/test_helper_path.hpp"
#include "support/test_platform.hpp"
#include "top_windows_win.hpp"
#include "tt/tools/close_programs.hpp"
#include "tt/tools/processes.hpp"
#include "tt/tools/system_info.hpp"

namespace tt::tools {
namespace {

using namespace std::chrono_literals;
using testing::ChildProcess;

class Win32ProgramTools : public ::testing::Test {
 protected:
  Win32ProgramTools() : pc({.process_table = &table, .windows = &windows, .machine = &machine}) {}

  struct Program {
    std::string exe;
    std::unique_ptr<ChildProcess> child;
  };
  Program start(const std::string& program, std::string_view stem, std::vector<std::string> args,
                ChildProcess::Options options = {}) {
    Program p;
    p.exe = testing::unique_program_name(stem);
    const auto path = testing::copy_program(testing::test_program_path(program), dir.path(), p.exe);
    p.child = std::make_unique<ChildProcess>(path, args, options);
    EXPECT_TRUE(p.child->wait_for_line("ready")) << p.exe;
    return p;
  }
  Program sleeper(ChildProcess::Options options = {}) {
    return start("tt_test_helper", "ttv", {"--out", "ready\n", "--sleep", "60000"}, options);
  }
  Program window(std::string_view mode, ChildProcess::Options options = {}) {
    return start("tt_test_window", "ttw", {std::string(mode)}, options);
  }

  testing::TempDir dir;
  platform::windows::Win32ProcessTable table;
  platform::windows::Win32TopWindows windows;
  platform::windows::Win32Machine machine;
  testing::TestPlatform pc;
};

TEST_F(Win32ProgramTools, TheSnapshotListsTheTestsOwnProcessWithItsCreationTimeAndSession) {
  const Program p = sleeper();
  std::vector<RunningProcess> found;
  for (RunningProcess& e : snapshot_processes(pc.get())) {
    if (e.exe == p.exe) found.push_back(e);
  }
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].pid, p.child->pid());
  ASSERT_TRUE(found[0].created);
  EXPECT_TRUE(in_callers_session(pc.get(), found[0]));
  const auto reading = table.read(p.child->pid());
  ASSERT_TRUE(reading);
  EXPECT_EQ(reading->created, *found[0].created);
  EXPECT_GT(reading->working_set, 0u);
}

TEST_F(Win32ProgramTools, TerminateProcessEndsOnlyTheProcessTheSnapshotSaw) {
  const Program p = sleeper();
  const auto reading = table.read(p.child->pid());
  ASSERT_TRUE(reading);
  EXPECT_EQ(table.terminate(p.child->pid(), reading->created + 1, 1).error(), 87u);
  EXPECT_EQ(p.child->wait_exit(200ms), std::nullopt);
  EXPECT_TRUE(table.terminate(p.child->pid(), reading->created, 1));
  EXPECT_EQ(p.child->wait_exit(10s), 1);
}

TEST_F(Win32ProgramTools, TheForceCloseEndsEveryProcessOfTheNameWithExitCodeOne) {
  const Program a = sleeper();
  const Program other = sleeper();
  pc.boxes.answer(platform::box::yes);
  const auto results = kill_processes_job(pc.get(), {a.exe});
  ASSERT_TRUE(results) << results.error();
  EXPECT_EQ(results->at(0).found, 1u);
  EXPECT_EQ(results->at(0).closed, 1u);
  EXPECT_EQ(a.child->wait_exit(10s), 1);
  EXPECT_EQ(other.child->wait_exit(0ms), std::nullopt);
}

TEST_F(Win32ProgramTools, AWindowAskedToCloseClosesItsProgram) {
  const Program p = window("closes");
  bool shown = false;
  for (const RunningApp& app : list_processes(pc.get(), {})) {
    if (app.exe == p.exe) shown = app.has_window;
  }
  EXPECT_TRUE(shown);
  const auto results = close_programs(pc.get(), std::vector<std::string>{p.exe}, {});
  EXPECT_EQ(results.at(0).requested, 1u);
  EXPECT_EQ(results.at(0).closed, 1u);
  EXPECT_EQ(results.at(0).message, std::nullopt);
  EXPECT_EQ(p.child->wait_exit(10s), 0);
}

TEST_F(Win32ProgramTools, AHiddenWindowIsNoWindowToClose) {
  const Program p = window("hidden");
  const auto results = close_programs(pc.get(), std::vector<std::string>{p.exe}, {});
  EXPECT_EQ(results.at(0).message,
            "Runs without a window, so it can't be asked to close safely. Close it from its tray icon.");
  EXPECT_EQ(p.child->wait_exit(0ms), std::nullopt);
}

// As a game's anti-cheat refuses to be opened: the list cannot tie these processes to
// their names, so nothing is asked or ended, but they are told as still running.
TEST_F(Win32ProgramTools, ProgramsThatCannotBeOpenedStayListedInTheCallersSessionAndAreNeverTakenForClosed) {
  const Program quiet = sleeper({.unopenable = true});
  const Program shown = window("closes", {.unopenable = true});
  if (const HANDLE h = ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, quiet.child->pid())) {
    ::CloseHandle(h);
    GTEST_SKIP() << "this system opens a process even though its access list grants no one anything";
  }
  for (const Program* p : {&quiet, &shown}) {
    std::vector<RunningProcess> found;
    for (RunningProcess& e : snapshot_processes(pc.get())) {
      if (e.exe == p->exe) found.push_back(e);
    }
    ASSERT_EQ(found.size(), 1u) << p->exe;
    EXPECT_EQ(found[0].created, std::nullopt) << p->exe;
    EXPECT_TRUE(in_callers_session(pc.get(), found[0])) << p->exe;
  }

  const auto closing = close_programs(pc.get(), std::vector<std::string>{quiet.exe, shown.exe}, {});
  EXPECT_EQ(json::to_compact(closing),
            fmt::format(R"([{{"exe":"{}","requested":1,"closed":0,"stillRunning":1,"message":"{}"}},)"
                        R"({{"exe":"{}","requested":1,"closed":0,"stillRunning":1,"message":"{}"}}])",
                        quiet.exe,
                        "Runs without a window, so it can't be asked to close safely. Close it from its tray icon.",
                        shown.exe, "Still open. It may be asking to save your work."));
  pc.boxes.answer(platform::box::yes);
  const auto ending = kill_processes_job(pc.get(), {quiet.exe, shown.exe});
  ASSERT_TRUE(ending) << ending.error();
  EXPECT_EQ(json::to_compact(*ending),
            fmt::format(R"([{{"exe":"{}","found":1,"closed":0,"message":null}},)"
                        R"({{"exe":"{}","found":1,"closed":0,"message":null}}])",
                        quiet.exe, shown.exe));
  EXPECT_EQ(quiet.child->wait_exit(0ms), std::nullopt);
  EXPECT_EQ(shown.child->wait_exit(500ms), std::nullopt) << "its window, had it been asked, would have closed it";
}

TEST(Win32Machine, GivesFiguresOfThisMachine) {
  platform::windows::Win32Machine machine;
  EXPECT_GT(machine.processor_count(), 0u);
  EXPECT_GT(machine.tick_count_ms(), 0u);
  const auto memory = machine.memory_status();
  ASSERT_TRUE(memory);
  EXPECT_GT(memory->total, 0u);
  EXPECT_LE(memory->available, memory->total);
  EXPECT_LE(memory->load, 100u);
  const auto times = machine.system_times();
  ASSERT_TRUE(times);
  EXPECT_GE(times->kernel, times->idle);

  auto native = platform::make_native_platform();
  const SystemInfo info = read_system_info(native->platform());
  EXPECT_EQ(info.logical_processors, machine.processor_count());
  EXPECT_TRUE(info.ram_total_bytes);
  EXPECT_GT(info.uptime_seconds + 1, 0u);
}

}  // namespace
}  // namespace tt::tools
