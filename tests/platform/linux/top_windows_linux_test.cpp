// Closing programs by their windows on a real X display (the tests run under Xvfb).
// Every window belongs to a small program the test started itself.

#include <gtest/gtest.h>

#include <cstdlib>

#include "machine_linux.hpp"
#include "process_table_linux.hpp"
#include "support/child_process.hpp"
#include "support/temp_dir.hpp"
#include "support/test_helper_path.hpp"
#include "support/test_platform.hpp"
#include "top_windows_linux.hpp"
#include "tt/tools/close_programs.hpp"
#include "tt/tools/processes.hpp"

namespace tt::tools {
namespace {

using namespace std::chrono_literals;
using testing::ChildProcess;

class X11Programs : public ::testing::Test {
 protected:
  X11Programs() : pc({.process_table = &table, .windows = &windows, .machine = &machine}) {}
  void SetUp() override {
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "needs an X display (run under xvfb-run)";
  }

  struct Program {
    std::string exe;
    std::unique_ptr<ChildProcess> child;
  };
  Program start(std::string_view mode) {
    Program p;
    p.exe = testing::unique_program_name("tt-window");
    const auto path = testing::copy_program(testing::test_program_path("tt_test_window"), dir.path(), p.exe);
    p.child = std::make_unique<ChildProcess>(path, std::vector<std::string>{std::string(mode)});
    EXPECT_TRUE(p.child->wait_for_line("ready")) << mode;
    return p;
  }
  std::vector<CloseAppResult> close(const Program& p) {
    return close_programs(pc.get(), std::vector<std::string>{p.exe}, {});
  }
  bool has_window(const Program& p) {
    for (const RunningApp& app : list_processes(pc.get(), {})) {
      if (app.exe == p.exe) return app.has_window;
    }
    ADD_FAILURE() << p.exe << " is not listed";
    return false;
  }

  testing::TempDir dir;
  platform::linux_backend::ProcProcessTable table;
  platform::linux_backend::X11Windows windows;
  platform::linux_backend::ProcMachine machine;
  testing::TestPlatform pc;
};

TEST_F(X11Programs, AProgramAskedToCloseClosesAndIsAnsweredAtOnce) {
  const Program p = start("closes");
  EXPECT_TRUE(has_window(p));
  const auto started = std::chrono::steady_clock::now();
  const auto results = close(p);
  EXPECT_EQ(json::to_compact(results),
            fmt::format(R"([{{"exe":"{}","requested":1,"closed":1,"stillRunning":0,"message":null}}])", p.exe));
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
  EXPECT_EQ(p.child->wait_exit(5s), 0) << "it ended by itself";
}

TEST_F(X11Programs, AProgramThatKeepsItsWindowIsStillOpenAfterTheWatch) {
  const Program p = start("ignores");
  const auto results = close(p);
  EXPECT_EQ(results.at(0).still_running, 1u);
  EXPECT_EQ(results.at(0).message, "Still open. It may be asking to save your work.");
  EXPECT_EQ(p.child->wait_exit(0ms), std::nullopt) << "nothing is ever forced";
}

TEST_F(X11Programs, HiddenAndOwnedWindowsAreNoWindowToClose) {
  for (const std::string_view mode : {"hidden", "owned"}) {
    const Program p = start(mode);
    EXPECT_FALSE(has_window(p)) << mode;
    EXPECT_EQ(close(p).at(0).message,
              "Runs without a window, so it can't be asked to close safely. Close it from its tray icon.")
        << mode;
    EXPECT_EQ(p.child->wait_exit(0ms), std::nullopt) << mode;
  }
}

TEST_F(X11Programs, WithoutADisplayThereAreNoWindows) {
  const Program p = start("closes");
  const std::string display = std::getenv("DISPLAY");
  ::unsetenv("DISPLAY");
  int seen = 0;
  EXPECT_TRUE(windows.enumerate([&](const platform::TopWindow&) { ++seen; }));
  ::setenv("DISPLAY", display.c_str(), 1);
  EXPECT_EQ(seen, 0);
}

}  // namespace
}  // namespace tt::tools
