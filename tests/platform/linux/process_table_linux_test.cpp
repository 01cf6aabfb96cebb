// The tools over the real processes of this machine. Every process a test looks for,
// ends or counts is one it started itself, under a name no other process has.

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

#include "machine_linux.hpp"
#include "process_table_linux.hpp"
#include "support/child_process.hpp"
#include "support/temp_dir.hpp"
#include "support/test_helper_path.hpp"
#include "support/test_platform.hpp"
#include "tt/tools/close_programs.hpp"
#include "tt/tools/processes.hpp"

namespace tt::tools {
namespace {

using namespace std::chrono_literals;
using testing::ChildProcess;
using testing::TestPlatform;

class RealProcesses : public ::testing::Test {
 protected:
  RealProcesses() : pc({.process_table = &table, .machine = &machine}) {}

  // A copy of the helper under a name of its own that sleeps for a minute.
  std::filesystem::path program(std::string_view stem) {
    return testing::copy_program(testing::test_helper_path(), dir.path(), testing::unique_program_name(stem));
  }
  std::unique_ptr<ChildProcess> start(const std::filesystem::path& exe) {
    auto child = std::make_unique<ChildProcess>(exe, std::vector<std::string>{"--out", "ready\n", "--sleep", "60000"});
    EXPECT_TRUE(child->wait_for_line("ready"));
    return child;
  }
  std::vector<RunningProcess> ours(const std::string& exe) {
    std::vector<RunningProcess> found;
    for (RunningProcess& e : snapshot_processes(pc.get())) {
      if (e.exe == exe) found.push_back(std::move(e));
    }
    return found;
  }

  testing::TempDir dir;
  platform::linux_backend::ProcProcessTable table;
  platform::linux_backend::ProcMachine machine;
  TestPlatform pc;
};

TEST_F(RealProcesses, TheSnapshotNamesAProcessByItsExecutablesFileNameLowerCased) {
  const auto exe = program("TT-Victim");
  const auto child = start(exe);
  const std::string name = text::ascii_lower(exe.filename().string());
  const auto found = ours(name);
  ASSERT_EQ(found.size(), 1u) << name;
  EXPECT_EQ(found[0].pid, child->pid());
  EXPECT_EQ(found[0].session, ::getuid());
  ASSERT_TRUE(found[0].created);
  EXPECT_TRUE(in_callers_session(pc.get(), found[0]));
  EXPECT_TRUE(still_same_process(pc.get(), found[0]));

  const auto reading = table.read(child->pid());
  ASSERT_TRUE(reading);
  EXPECT_EQ(reading->created, *found[0].created);
  EXPECT_GT(reading->working_set, 100'000u);  // a running program holds at least some pages
  EXPECT_LT(reading->working_set, 1'000'000'000u);
}

TEST_F(RealProcesses, TheListingCountsTheProgramsProcessesAndTheirMemory) {
  const auto exe = program("tt-victim");
  const auto a = start(exe);
  const auto b = start(exe);
  const auto apps = list_processes(pc.get(), {});
  const std::string name = exe.filename().string();
  const auto it = std::find_if(apps.begin(), apps.end(), [&](const RunningApp& app) { return app.exe == name; });
  ASSERT_NE(it, apps.end());
  EXPECT_EQ(it->processes, 2u);
  EXPECT_EQ(it->name, name.substr(0, name.size() - 4));
  ASSERT_TRUE(it->ram_bytes);
  EXPECT_GT(*it->ram_bytes, 200'000u);
  ASSERT_TRUE(it->cpu_percent);
  EXPECT_LT(*it->cpu_percent, 5.0);  // they sleep
  EXPECT_FALSE(it->has_window);
  EXPECT_FALSE(it->is_protected);
}

TEST_F(RealProcesses, TheForceCloseEndsOnlyTheNamedProgramsProcesses) {
  const auto victim = program("tt-victim");
  const auto bystander = program("tt-bystander");
  const auto v1 = start(victim);
  const auto v2 = start(victim);
  const auto other = start(bystander);
  pc.boxes.answer(platform::box::yes);
  const std::string name = victim.filename().string();
  const auto results = kill_processes_job(pc.get(), {name});
  ASSERT_TRUE(results) << results.error();
  EXPECT_EQ(json::to_compact(*results), fmt::format(R"([{{"exe":"{}","found":2,"closed":2,"message":null}}])", name));
  EXPECT_EQ(v1->wait_exit(5s), 128 + SIGKILL);
  EXPECT_EQ(v2->wait_exit(5s), 128 + SIGKILL);
  EXPECT_EQ(other->wait_exit(0ms), std::nullopt) << "a program that was not named runs on";
}

TEST_F(RealProcesses, AProcessIsNeverEndedUnderAnotherCreationTime) {
  const auto child = start(program("tt-victim"));
  const auto reading = table.read(child->pid());
  ASSERT_TRUE(reading);
  EXPECT_EQ(table.terminate(child->pid(), reading->created + 1, 1).error(), platform::err::invalid_parameter);
  EXPECT_EQ(child->wait_exit(200ms), std::nullopt);
  EXPECT_TRUE(table.terminate(child->pid(), reading->created, 1));
  EXPECT_EQ(child->wait_exit(5s), 128 + SIGKILL);
}

TEST_F(RealProcesses, AnEndedProcessCannotBeEndedAgain) {
  const auto child = start(program("tt-victim"));
  const auto reading = table.read(child->pid());
  ASSERT_TRUE(table.terminate(child->pid(), reading->created, 1));
  ASSERT_TRUE(child->wait_exit(5s));  // reaped: the id is free now
  EXPECT_FALSE(table.terminate(child->pid(), reading->created, 1));
  EXPECT_FALSE(table.read(child->pid()) && table.read(child->pid())->created == reading->created);
}

constexpr uid_t kNobody = 65534;

// What the user nobody's snapshot holds for `pid`: its name, creation time and session,
// or why there is nothing to tell. The snapshot is taken in a child forked from the test
// program, which may have threads; glibc keeps the allocator usable in such a child.
std::string seen_by_nobody(std::uint32_t pid) {
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) return "no pipe";
  const pid_t child = ::fork();
  if (child == 0) {
    std::string seen = "could not become nobody";
    if (::setgroups(0, nullptr) == 0 && ::setgid(kNobody) == 0 && ::setuid(kNobody) == 0) {
      seen = "not listed";
      platform::linux_backend::ProcProcessTable table;
      for (const platform::ProcessEntry& e : table.snapshot().value_or(std::vector<platform::ProcessEntry>())) {
        if (e.pid != pid) continue;
        const auto or_none = [](const auto& v) { return v ? std::to_string(*v) : std::string("none"); };
        seen = fmt::format("{} created {} session {}", text::from_utf16(e.exe_file), or_none(e.created),
                           or_none(e.session));
      }
    }
    (void)!::write(out[1], seen.data(), seen.size());
    ::_exit(0);
  }
  ::close(out[1]);
  std::string seen;
  char buffer[256];
  for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;) seen.append(buffer, static_cast<std::size_t>(n));
  ::close(out[0]);
  int status = 0;
  if (child > 0) ::waitpid(child, &status, 0);
  return seen;
}

// Another user's executable cannot be read, so the process is listed under the name it
// gives itself (cut to 15 bytes): like a Windows process that cannot be opened, it has
// no creation time for anything to act on, and it stays in its own user's session.
TEST_F(RealProcesses, AnotherUsersProcessWhoseExecutableCannotBeReadKeepsItsUserButNoCreationTime) {
  if (::geteuid() != 0) GTEST_SKIP() << "becoming the unprivileged user nobody (65534) needs root";
  const auto exe = program("tt-victim");
  const auto child = start(exe);
  const std::string seen = seen_by_nobody(child->pid());
  if (seen == "could not become nobody") {
    GTEST_SKIP() << "this system does not let the test become the user nobody (65534)";
  }
  EXPECT_EQ(seen, exe.filename().string().substr(0, 15) + " created none session 0");
}

TEST_F(RealProcesses, AProgramWithoutAWindowIsNotAskedToClose) {
  const auto exe = program("tt-victim");
  const auto child = start(exe);
  const auto results = close_programs(pc.get(), std::vector<std::string>{exe.filename().string()}, {});
  EXPECT_EQ(results.at(0).requested, 1u);
  EXPECT_EQ(results.at(0).message,
            "Runs without a window, so it can't be asked to close safely. Close it from its tray icon.");
  EXPECT_EQ(child->wait_exit(0ms), std::nullopt);
}

}  // namespace
}  // namespace tt::tools
