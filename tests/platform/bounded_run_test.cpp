// A child program run with a time limit, through the native launcher: it is ended on
// time together with what it started, even when that still holds its outputs open.

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#ifdef _WIN32
#include <windows.h>
#endif

#include "support/temp_dir.hpp"
#include "support/test_helper_path.hpp"
#include "tt/platform/platform.hpp"

namespace tt::platform {
namespace {

using namespace std::chrono_literals;

// True once the process is gone, looked for during a few seconds.
bool process_ends(unsigned long pid) {
#ifdef _WIN32
  HANDLE process = ::OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid));
  if (process == nullptr) return true;
  const bool ended = ::WaitForSingleObject(process, 5000) == WAIT_OBJECT_0;
  ::CloseHandle(process);
  return ended;
#else
  // A killed process whose parent is gone may stay a zombie until it is reaped: that
  // counts as ended too.
  for (int i = 0; i < 500; ++i) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string skip, state;
    if (!stat || !(stat >> skip >> skip >> state) || state == "Z") return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
#endif
}

class BoundedRun : public ::testing::Test {
 protected:
  SysResult<ChildRun> run(std::vector<std::string> args, std::chrono::milliseconds limit) {
    return native->platform().processes.run_hidden_bounded(testing::test_helper_path(), args, limit);
  }
  std::unique_ptr<NativePlatform> native = make_native_platform();
};

TEST_F(BoundedRun, AChildDoneInTimeGivesItsOutputAndExitCode) {
  const auto done = run({"--out", "out", "--err", "err", "--exit", "4"}, 60s);
  ASSERT_TRUE(done) << done.error();
  EXPECT_EQ(done->out, "out");
  EXPECT_EQ(done->err, "err");
  EXPECT_EQ(done->exit_code, 4u);
}

TEST_F(BoundedRun, AChildStillRunningAtTheLimitIsEndedAndTheRunTimesOut) {
  const auto start = std::chrono::steady_clock::now();
  const auto done = run({"--out", "partial", "--sleep", "60000"}, 300ms);
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error(), err::timeout);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);  // not the child's minute
}

TEST_F(BoundedRun, WhatTheChildStartedIsEndedWithIt) {
  // The child leaves at once; what it started keeps its outputs open for a minute.
  testing::TempDir dir;
  const auto pid_file = dir.path() / "sleeper.pid";
  const auto done = run({"--spawn-sleeper", "60000", text::path_to_exact_text(pid_file)}, 1s);
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error(), err::timeout);
  unsigned long pid = 0;
  std::ifstream(pid_file) >> pid;
  ASSERT_NE(pid, 0u);
  EXPECT_TRUE(process_ends(pid));
}

}  // namespace
}  // namespace tt::platform
