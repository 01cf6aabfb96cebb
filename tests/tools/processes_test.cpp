#include <gtest/gtest.h>

#include "support/test_platform.hpp"
#include "tt/agent/tool_routes.hpp"
#include "tt/tools/processes.hpp"
#include "tt/tools/programs.hpp"

namespace tt::tools {
namespace {

using testing::TestPlatform;
using Process = testing::FakeProcessTable::Process;

constexpr std::uint64_t kSecond = 10'000'000;  // 100 ns units

class RunningPrograms : public ::testing::Test {
 protected:
  RunningPrograms() {
    // 500 ms of 8 processors between the two readings: 4 s of processor time.
    pc.machine.times = {platform::SystemTimes{100 * kSecond, 200 * kSecond, 50 * kSecond},
                        platform::SystemTimes{102 * kSecond, 203 * kSecond, 51 * kSecond}};
  }
  std::vector<RunningApp> list(const std::vector<std::string>& user = {}) {
    return list_processes(pc.get(), user);
  }
  const RunningApp* find(const std::vector<RunningApp>& apps, std::string_view exe) {
    for (const RunningApp& a : apps) {
      if (a.exe == exe) return &a;
    }
    return nullptr;
  }
  TestPlatform pc;
};

TEST_F(RunningPrograms, GroupOneEntryPerLowerCasedExecutableName) {
  pc.process_table.add({.pid = 10, .exe = "Chrome.exe", .working_set = 100});
  pc.process_table.add({.pid = 11, .exe = "chrome.exe", .working_set = 200});
  pc.process_table.add({.pid = 12, .exe = "CHROME.EXE", .working_set = 300});
  pc.process_table.add({.pid = 13, .exe = "a.exe.exe", .working_set = 1});
  pc.process_table.add({.pid = 14, .exe = ".exe", .working_set = 1});
  const auto apps = list();
  ASSERT_EQ(apps.size(), 3u);
  EXPECT_EQ(apps[0].exe, "chrome.exe");
  EXPECT_EQ(apps[0].name, "chrome");
  EXPECT_EQ(apps[0].processes, 3u);
  EXPECT_EQ(apps[0].ram_bytes, 600u);
  EXPECT_EQ(find(apps, "a.exe.exe")->name, "a");
  EXPECT_EQ(find(apps, ".exe")->name, "");
}

TEST_F(RunningPrograms, NeverListTheIdleAndSystemPseudoProcesses) {
  pc.process_table.add({.pid = 0, .exe = "[System Process]"});
  pc.process_table.add({.pid = 4, .exe = "System"});
  pc.process_table.add({.pid = 8, .exe = "Registry", .readable = false});
  const auto apps = list();
  ASSERT_EQ(apps.size(), 1u);
  EXPECT_EQ(apps[0].exe, "registry");
  EXPECT_TRUE(apps[0].is_protected);
}

TEST_F(RunningPrograms, ShowAWindowOnlyForVisibleWindowsWithoutAnOwner) {
  pc.process_table.add({.pid = 10, .exe = "shown.exe"});
  pc.process_table.add({.pid = 11, .exe = "hidden.exe"});
  pc.process_table.add({.pid = 12, .exe = "owned.exe"});
  pc.process_table.add({.pid = 13, .exe = "none.exe"});
  pc.windows.add({.handle = 1, .pid = 10, .visible = true, .has_owner = false});
  pc.windows.add({.handle = 2, .pid = 11, .visible = false, .has_owner = false});
  pc.windows.add({.handle = 3, .pid = 12, .visible = true, .has_owner = true});
  const auto apps = list();
  EXPECT_TRUE(find(apps, "shown.exe")->has_window);
  EXPECT_FALSE(find(apps, "hidden.exe")->has_window);
  EXPECT_FALSE(find(apps, "owned.exe")->has_window);
  EXPECT_FALSE(find(apps, "none.exe")->has_window);
}

TEST_F(RunningPrograms, CountAProcessThatCannotBeReadWithoutMemoryOrLoad) {
  pc.process_table.add({.pid = 700, .exe = "MsMpEng.exe", .cpu_time = 5, .working_set = 9, .readable = false});
  pc.process_table.add({.pid = 701, .exe = "game.exe", .working_set = 9});
  const auto apps = list({"game.exe"});
  const RunningApp* av = find(apps, "msmpeng.exe");
  EXPECT_EQ(av->processes, 1u);
  EXPECT_EQ(av->ram_bytes, std::nullopt);
  EXPECT_EQ(av->cpu_percent, std::nullopt);
  EXPECT_TRUE(av->is_protected);
  EXPECT_TRUE(find(apps, "game.exe")->is_protected) << "the user's list counts";
}

TEST_F(RunningPrograms, SumEachProcessesShareOfAllProcessorsOverTheInterval) {
  pc.process_table.add({.pid = 10, .exe = "game.exe", .cpu_time = 1 * kSecond});
  pc.process_table.add({.pid = 11, .exe = "game.exe", .cpu_time = 0});
  pc.process_table.add({.pid = 12, .exe = "idle.exe", .cpu_time = 3 * kSecond});
  pc.machine.on_sleep = [&](std::uint64_t) {
    pc.process_table.find(10)->cpu_time += kSecond;      // 1 s of the 4 s: 25 %
    pc.process_table.find(11)->cpu_time += kSecond / 2;  // 12.5 %
    pc.process_table.add({.pid = 13, .exe = "game.exe", .cpu_time = 9 * kSecond});  // new: no share
  };
  const auto apps = list();
  ASSERT_EQ(pc.machine.slept_ms, 500u);
  EXPECT_EQ(find(apps, "game.exe")->processes, 3u);
  EXPECT_DOUBLE_EQ(*find(apps, "game.exe")->cpu_percent, 37.5);
  EXPECT_DOUBLE_EQ(*find(apps, "idle.exe")->cpu_percent, 0.0);
}

TEST_F(RunningPrograms, GiveNoLoadWhenTheSystemTimesFailOrDoNotAdvance) {
  pc.process_table.add({.pid = 10, .exe = "game.exe", .cpu_time = 1, .working_set = 5});
  for (const auto& times : std::vector<std::vector<std::optional<platform::SystemTimes>>>{
           {std::nullopt},
           {platform::SystemTimes{1, 5, 5}, std::nullopt},
           {platform::SystemTimes{1, 5, 5}, platform::SystemTimes{1, 5, 5}}}) {
    pc.machine.times = times;
    const auto apps = list();
    EXPECT_EQ(apps[0].cpu_percent, std::nullopt);
    EXPECT_EQ(apps[0].ram_bytes, 5u);
  }
}

TEST_F(RunningPrograms, ReadNothingFromAProcessThatReplacedTheListedOneUnderItsId) {
  pc.process_table.add({.pid = 10, .exe = "game.exe", .cpu_time = 0, .working_set = 7, .created = 111});
  // Between listing and reading, the id passes to a new process.
  pc.process_table.after_snapshot = [&] {
    if (pc.process_table.snapshots == 2) {
      pc.process_table.remove(10);
      pc.process_table.add({.pid = 10, .exe = "other.exe", .cpu_time = 99 * kSecond, .working_set = 1 << 30,
                            .created = 222});
    }
  };
  const auto apps = list();
  ASSERT_EQ(apps.size(), 1u);
  EXPECT_EQ(apps[0].exe, "game.exe");
  EXPECT_EQ(apps[0].ram_bytes, std::nullopt);
  EXPECT_EQ(apps[0].cpu_percent, std::nullopt);
}

TEST_F(RunningPrograms, SortByMemoryLargestFirstWithTiesAndUnreadablesInNameOrder) {
  pc.process_table.add({.pid = 10, .exe = "b.exe", .working_set = 5});
  pc.process_table.add({.pid = 11, .exe = "a.exe", .working_set = 5});
  pc.process_table.add({.pid = 12, .exe = "z.exe", .working_set = 0});
  pc.process_table.add({.pid = 13, .exe = "c.exe", .readable = false});
  pc.process_table.add({.pid = 14, .exe = "big.exe", .working_set = 50});
  std::vector<std::string> order;
  for (const RunningApp& a : list()) order.push_back(a.exe);
  EXPECT_EQ(order, (std::vector<std::string>{"big.exe", "a.exe", "b.exe", "c.exe", "z.exe"}));
}

TEST_F(RunningPrograms, AnEmptySnapshotListsNothing) {
  pc.process_table.snapshot_error = 5;
  EXPECT_TRUE(list().empty());
}

TEST_F(RunningPrograms, TheReplyCarriesTheUsersListAndWritesEveryKey) {
  ASSERT_TRUE(agent::agent_protect_apps(pc.get(), {{"game.exe"}}));
  pc.process_table.add({.pid = 10, .exe = "Game.exe", .cpu_time = 0, .working_set = 4096});
  pc.process_table.add({.pid = 11, .exe = "svc.exe", .readable = false});
  pc.windows.add({.handle = 1, .pid = 10, .visible = true});
  pc.machine.on_sleep = [&](std::uint64_t) { pc.process_table.find(10)->cpu_time = kSecond / 10; };
  EXPECT_EQ(json::to_compact(apps_reply(pc.get()).value()),
            R"({"apps":[{"name":"game","exe":"game.exe","processes":1,"ramBytes":4096,"cpuPercent":2.5,)"
            R"("hasWindow":true,"protected":true},{"name":"svc","exe":"svc.exe","processes":1,"ramBytes":null,)"
            R"("cpuPercent":null,"hasWindow":false,"protected":false}],"userProtected":["game.exe"]})");
}

TEST_F(RunningPrograms, AnEmptyProtectedFileLeavesOnlyTheBuiltInTables) {
  pc.process_table.add({.pid = 10, .exe = "Discord.exe"});
  const AppsReply reply = apps_reply(pc.get()).value();
  EXPECT_TRUE(reply.user_protected.empty());
  EXPECT_TRUE(reply.apps[0].is_protected);
}

}  // namespace
}  // namespace tt::tools
