#include <gtest/gtest.h>

#include "support/memory_files.hpp"
#include "support/test_platform.hpp"
#include "tt/agent/tool_routes.hpp"
#include "tt/tools/close_programs.hpp"
#include "tt/tools/programs.hpp"

namespace tt::tools {
namespace {

using testing::FakeProcessTable;
using testing::TestPlatform;
namespace box = platform::box;

constexpr std::uint32_t kOtherSession = 7;

// A PC whose programs the tests ask to close.
struct ClosingPc {
  // A program with one visible window per process that does `on_close` when asked.
  void run(std::uint32_t pid, const std::string& exe, std::function<void()> on_close = {},
           std::uint32_t session = FakeProcessTable::kOurSession) {
    pc.process_table.add({.pid = pid, .exe = exe, .session = session});
    pc.windows.add({.handle = pid * 10, .pid = pid, .visible = true}, std::move(on_close));
  }
  std::function<void()> ends(std::uint32_t pid) {
    return [this, pid] { pc.process_table.exit_soon(pid); };
  }
  std::vector<CloseAppResult> close(const std::vector<std::string>& names, const std::vector<std::string>& user = {}) {
    return close_programs(pc.get(), names, user);
  }
  std::string reply(const std::vector<std::string>& names) {
    auto r = agent::agent_close_apps(pc.get(), {names}, prompts, "rereva.example");
    return r ? *r : "error: " + r.error();
  }
  TestPlatform pc;
  consent::PromptLock prompts;
};

class ClosePrograms : public ::testing::Test, public ClosingPc {};

TEST_F(ClosePrograms, AProgramThatClosesAtOnceIsAnsweredWithoutWaiting) {
  run(10, "game.exe", ends(10));
  const auto results = close({"Game.EXE"});
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(json::to_compact(results),
            R"([{"exe":"game.exe","requested":1,"closed":1,"stillRunning":0,"message":null}])");
  EXPECT_EQ(pc.windows.close_requests, std::vector<std::uint64_t>{100});
  EXPECT_EQ(pc.machine.slept_ms, 0u);
}

TEST_F(ClosePrograms, AProgramThatStaysOpenIsWatchedForSixSeconds) {
  run(10, "editor.exe");  // asks to save, so it stays
  const auto results = close({"editor.exe"});
  EXPECT_EQ(results[0].requested, 1u);
  EXPECT_EQ(results[0].closed, 0u);
  EXPECT_EQ(results[0].still_running, 1u);
  EXPECT_EQ(results[0].message, "Still open. It may be asking to save your work.");
  EXPECT_GE(pc.machine.slept_ms, 6000u);
  EXPECT_LE(pc.machine.slept_ms, 6300u);
}

TEST_F(ClosePrograms, AProgramThatKeepsOneOfThreeProcessesIsPartlyClosed) {
  run(10, "chat.exe", ends(10));
  run(11, "chat.exe", ends(11));
  pc.process_table.add({.pid = 12, .exe = "chat.exe"});  // a background helper without a window
  const auto results = close({"chat.exe"});
  EXPECT_EQ(json::to_compact(results),
            R"([{"exe":"chat.exe","requested":3,"closed":2,"stillRunning":1,)"
            R"("message":"Partly closed. Some background processes are still running."}])");
}

TEST_F(ClosePrograms, AProgramThatEndsWhileWatchedStopsTheWatch) {
  run(10, "slow.exe");
  pc.machine.on_sleep = [&](std::uint64_t) {
    if (pc.machine.slept_ms >= 900) pc.process_table.remove(10);
  };
  const auto results = close({"slow.exe"});
  EXPECT_EQ(results[0].closed, 1u);
  EXPECT_EQ(results[0].message, std::nullopt);
  EXPECT_EQ(pc.machine.slept_ms, 900u);
}

TEST(ClosingWithoutAProcessList, NeverReadsAFailedListAsNothingRunning) {
  const std::string unlisted =
      "Couldn't list processes: Not enough memory resources are available to process this command. (0x80070008)";
  const std::string still_open = "Still open. It may be asking to save your work.";
  const auto closes_at_once = [](ClosingPc& t) { t.run(10, "editor.exe", t.ends(10)); };
  const auto stays_open = [](ClosingPc& t) { t.run(10, "editor.exe"); };
  struct Case {
    std::string what;
    std::function<bool(int n)> failing;  // which lists fail, counted from 1
    std::function<void(ClosingPc&)> arrange;
    std::vector<std::string> names;
    std::string reply;
    std::size_t close_requests;
    std::uint64_t slept_ms;
  };
  const Case cases[] = {
      {"the first list", [](int n) { return n == 1; }, closes_at_once,
       {"editor.exe", "bad(1).exe", "svchost.exe"},
       R"([{"exe":"editor.exe","requested":0,"closed":0,"stillRunning":0,"message":")" + unlisted + R"("},)"
       R"({"exe":"bad(1).exe","requested":0,"closed":0,"stillRunning":0,"message":"Not a valid program name"},)"
       R"({"exe":"svchost.exe","requested":0,"closed":0,"stillRunning":0,"message":"Protected, kept open"}])",
       0, 0},
      {"every list of the watch, the program staying open", [](int n) { return n >= 2; }, stays_open,
       {"editor.exe"},
       R"([{"exe":"editor.exe","requested":1,"closed":0,"stillRunning":1,"message":")" + still_open + R"("}])", 1,
       6000},
      {"every list of the watch, the program having closed unseen", [](int n) { return n >= 2; }, closes_at_once,
       {"editor.exe"},
       R"([{"exe":"editor.exe","requested":1,"closed":0,"stillRunning":1,"message":")" + still_open + R"("}])", 1,
       6000},
      {"one list of the watch, the next showing the program ended", [](int n) { return n == 2; }, closes_at_once,
       {"editor.exe"}, R"([{"exe":"editor.exe","requested":1,"closed":1,"stillRunning":0,"message":null}])", 1, 300},
      {"the lists after two of three processes were seen ending", [](int n) { return n >= 3; },
       [](ClosingPc& t) {
         t.run(10, "chat.exe", t.ends(10));
         t.run(11, "chat.exe", t.ends(11));
         t.pc.process_table.add({.pid = 12, .exe = "chat.exe"});  // a background helper without a window
       },
       {"chat.exe"},
       R"([{"exe":"chat.exe","requested":3,"closed":2,"stillRunning":1,)"
       R"("message":"Partly closed. Some background processes are still running."}])",
       2, 6000},
  };
  for (const Case& c : cases) {
    ClosingPc t;
    c.arrange(t);
    t.pc.process_table.snapshot_error = platform::err::not_enough_memory;
    t.pc.process_table.fails_snapshot = c.failing;
    EXPECT_EQ(json::to_compact(t.close(c.names)), c.reply) << c.what;
    EXPECT_EQ(t.pc.windows.close_requests.size(), c.close_requests) << c.what;
    EXPECT_EQ(t.pc.machine.slept_ms, c.slept_ms) << c.what;
  }
}

TEST_F(ClosePrograms, NamesThatCannotBeAskedEndAtOnceWithTheirMessage) {
  run(10, "discord.exe", ends(10));
  run(11, "obs64.exe", ends(11));
  pc.process_table.add({.pid = 12, .exe = "tray.exe"});
  pc.process_table.add({.pid = 13, .exe = "hidden.exe"});
  pc.windows.add({.handle = 130, .pid = 13, .visible = false});
  pc.process_table.add({.pid = 14, .exe = "dialog.exe"});
  pc.windows.add({.handle = 140, .pid = 14, .visible = true, .has_owner = true});
  // Processes that deny being opened, as a game's anti-cheat does: nothing ties their ids
  // to the processes listed, so not even their windows are asked.
  pc.process_table.add({.pid = 15, .exe = "guarded.exe", .readable = false});
  pc.process_table.add({.pid = 16, .exe = "shown.exe", .readable = false});
  pc.windows.add({.handle = 160, .pid = 16, .visible = true});
  const auto results = close({"bad(1).exe", "Discord.exe", "obs64.exe", "gone.exe", "tray.exe", "hidden.exe",
                              "dialog.exe", "guarded.exe", "shown.exe"},
                             {"obs64.exe"});
  const std::string no_window =
      "Runs without a window, so it can't be asked to close safely. Close it from its tray icon.";
  struct Want {
    std::string exe;
    std::uint32_t requested;
    std::string message;
  };
  const Want want[] = {{"bad(1).exe", 0, "Not a valid program name"},
                       {"discord.exe", 0, "Protected, kept open"},
                       {"obs64.exe", 0, "Protected, kept open"},
                       {"gone.exe", 0, "Already closed"},
                       {"tray.exe", 1, no_window},
                       {"hidden.exe", 1, no_window},
                       {"dialog.exe", 1, no_window},
                       {"guarded.exe", 1, no_window},
                       {"shown.exe", 1, "Still open. It may be asking to save your work."}};
  ASSERT_EQ(results.size(), std::size(want));
  for (std::size_t i = 0; i < results.size(); ++i) {
    EXPECT_EQ(results[i].exe, want[i].exe);
    EXPECT_EQ(results[i].requested, want[i].requested) << want[i].exe;
    EXPECT_EQ(results[i].still_running, want[i].requested) << want[i].exe;
    EXPECT_EQ(results[i].closed, 0u) << want[i].exe;
    EXPECT_EQ(results[i].message, want[i].message) << want[i].exe;
  }
  EXPECT_TRUE(pc.windows.close_requests.empty());
  EXPECT_EQ(pc.machine.slept_ms, 0u);
}

TEST_F(ClosePrograms, AProcessThatCannotBeOpenedStaysCountedWhileTheOthersClose) {
  run(10, "game.exe", ends(10));
  pc.process_table.add({.pid = 11, .exe = "game.exe", .readable = false});  // its anti-cheat
  pc.windows.add({.handle = 110, .pid = 11, .visible = true});
  const auto results = close({"game.exe"});
  EXPECT_EQ(json::to_compact(results),
            R"([{"exe":"game.exe","requested":2,"closed":1,"stillRunning":1,)"
            R"("message":"Partly closed. Some background processes are still running."}])");
  EXPECT_EQ(pc.windows.close_requests, std::vector<std::uint64_t>{100});
}

TEST_F(ClosePrograms, OnlyTheFirst32NamesAreHandled) {
  std::vector<std::string> names(40, "gone.exe");
  EXPECT_EQ(close(names).size(), 32u);
}

TEST_F(ClosePrograms, ActOnlyOnTheCallersSessionAndCountOnlyIt) {
  run(10, "game.exe", ends(10));
  run(11, "game.exe", ends(11), kOtherSession);  // another user's copy
  pc.process_table.add({.pid = 12, .exe = "solo.exe", .session = kOtherSession});
  pc.windows.add({.handle = 120, .pid = 12, .visible = true});
  const auto results = close({"game.exe", "solo.exe"});
  EXPECT_EQ(json::to_compact(results),
            R"([{"exe":"game.exe","requested":1,"closed":1,"stillRunning":0,"message":null},)"
            R"({"exe":"solo.exe","requested":0,"closed":0,"stillRunning":0,"message":"Already closed"}])");
  EXPECT_EQ(pc.windows.close_requests, std::vector<std::uint64_t>{100});
}

TEST_F(ClosePrograms, NeverAskAProcessThatTookOverTheListedOnesId) {
  run(10, "game.exe");
  pc.process_table.after_snapshot = [&] {
    if (pc.process_table.snapshots == 1) pc.process_table.find(10)->created = 999;  // a new process now
  };
  const auto results = close({"game.exe"});
  EXPECT_TRUE(pc.windows.close_requests.empty());
  EXPECT_EQ(results[0].message,
            "Runs without a window, so it can't be asked to close safely. Close it from its tray icon.");
}

TEST_F(ClosePrograms, TheWebAsksInABoxWithTheNamesThatMayBeClosed) {
  run(10, "game.exe", ends(10));
  pc.boxes.answer(box::yes);
  EXPECT_EQ(reply({"Game.exe", "svchost.exe", "bad!.exe", "chat.exe", "game.exe"}),
            R"([{"exe":"game.exe","requested":1,"closed":1,"stillRunning":0,"message":null},)"
            R"({"exe":"svchost.exe","requested":0,"closed":0,"stillRunning":0,"message":"Protected, kept open"},)"
            R"({"exe":"bad!.exe","requested":0,"closed":0,"stillRunning":0,"message":"Not a valid program name"},)"
            R"({"exe":"chat.exe","requested":0,"closed":0,"stillRunning":0,"message":"Already closed"},)"
            R"({"exe":"game.exe","requested":1,"closed":1,"stillRunning":0,"message":null}])");
  const auto shown = pc.boxes.shown();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].text,
            "Close these apps for rereva.example?\n\ngame.exe\nchat.exe\ngame.exe\n\nEach app is asked to close like "
            "clicking X, so it can ask you to save. Save any open work first. Nothing is force-closed.");
}

TEST_F(ClosePrograms, TheWebShowsNoBoxWhenNoNameMayBeClosed) {
  run(10, "discord.exe", ends(10));
  EXPECT_EQ(reply({}), "[]");
  auto held = prompts.try_take();  // even while another prompt is open
  EXPECT_EQ(reply({"discord.exe", "a"}),
            R"([{"exe":"discord.exe","requested":0,"closed":0,"stillRunning":0,"message":"Protected, kept open"},)"
            R"({"exe":"a","requested":0,"closed":0,"stillRunning":0,"message":"Not a valid program name"}])");
  EXPECT_TRUE(pc.boxes.shown().empty());
}

TEST_F(ClosePrograms, TheWebIsRefusedWhileAnotherPromptIsOpenAndOnNo) {
  run(10, "game.exe", ends(10));
  {
    auto held = prompts.try_take();
    EXPECT_EQ(reply({"game.exe"}), "error: A Tarnvik Rereva prompt is already open on this PC");
    EXPECT_TRUE(pc.boxes.shown().empty());
  }
  pc.boxes.answer(box::no);
  EXPECT_EQ(reply({"game.exe"}), "error: Cancelled");
  EXPECT_TRUE(pc.windows.close_requests.empty());
  EXPECT_TRUE(prompts.try_take().owns_lock()) << "a No releases the lock";
}

TEST_F(ClosePrograms, TheWebBoxListsAtMost32NamesAndOnlyTheFirst32GetResults) {
  std::vector<std::string> names(10, "bad!.exe");
  for (int i = 0; i < 30; ++i) names.push_back(fmt::format("app{:02}.exe", i));
  pc.boxes.answer(box::yes);
  const std::string r = reply(names);
  EXPECT_EQ(json::from_text<std::vector<CloseAppResult>>(r)->size(), 32u);
  const std::string text = pc.boxes.shown().at(0).text;
  EXPECT_NE(text.find("\napp29.exe\n\n"), std::string::npos);
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 30 + 3);
}

TEST(CloseProgramsFromTheWeb, CloseNothingTheUsersListMightHoldWhileItCannotBeRead) {
  const std::string unreadable = "Couldn't read your protected apps: ";
  struct Case {
    std::string name;
    std::string file;
    platform::WinError read_fault;  // 0: the file reads
    std::string why;                // what follows `unreadable`; "{}" stands for the file's path
  };
  const Case cases[] = {
      {"held by another program", R"(["game.exe"])", platform::err::sharing_violation,
       "{}: The process cannot access the file because it is being used by another process. (os error 32)"},
      {"denied", R"(["game.exe"])", platform::err::access_denied, "{}: Access is denied. (os error 5)"},
      {"cut short", R"(["game.exe","chat)", 0,
       "protected-apps.json isn't a list of program names (invalid string: missing closing quote; last read: "
       "'\"chat' at line 1 column 17)"},
      {"not UTF-8", "[\"game.exe\",\"caf\xE9.exe\"]", 0, "protected-apps.json isn't UTF-8 text"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::MemoryFileSystem files;
    TestPlatform pc({.files = &files});
    for (std::uint32_t pid : {10u, 11u}) {  // programs that would close at once if asked
      pc.process_table.add({.pid = pid, .exe = pid == 10 ? "game.exe" : "chat.exe"});
      pc.windows.add({.handle = pid * 10, .pid = pid, .visible = true},
                     [&pc, pid] { pc.process_table.exit_soon(pid); });
    }
    files.put(protected_apps_path(pc.get()), c.file);
    if (c.read_fault != 0) {
      files.fail(testing::MemoryFileSystem::Op::read, protected_apps_path(pc.get()), c.read_fault);
    }
    consent::PromptLock prompts;
    pc.boxes.answer(box::yes);

    // Only the names that the built-in tables do not settle carry the read failure.
    const auto reply = agent::agent_close_apps(
        pc.get(), {{"Game.exe", "svchost.exe", "bad!.exe", "discord.exe", "chat.exe"}}, prompts, "rereva.example");
    ASSERT_TRUE(reply) << reply.error();
    const std::string why = fmt::format(fmt::runtime(c.why), text::path_to_utf8(protected_apps_path(pc.get())));
    EXPECT_EQ(*reply, fmt::format(
                         R"([{{"exe":"game.exe","requested":0,"closed":0,"stillRunning":0,"message":{0}}},)"
                         R"({{"exe":"svchost.exe","requested":0,"closed":0,"stillRunning":0,"message":{1}}},)"
                         R"({{"exe":"bad!.exe","requested":0,"closed":0,"stillRunning":0,"message":{2}}},)"
                         R"({{"exe":"discord.exe","requested":0,"closed":0,"stillRunning":0,"message":{1}}},)"
                         R"({{"exe":"chat.exe","requested":0,"closed":0,"stillRunning":0,"message":{0}}}])",
                         json::to_compact(unreadable + why), R"("Protected, kept open")",
                         R"("Not a valid program name")"));
    EXPECT_TRUE(pc.boxes.shown().empty());
    EXPECT_TRUE(pc.windows.close_requests.empty());
    EXPECT_TRUE(prompts.try_take().owns_lock());
  }
}

TEST(CloseNames, AreCheckedAgainstTheBuiltInProtectedTableOnly) {
  struct Case {
    std::string name;
    Result<std::string> want;
  };
  const Case cases[] = {
      {" Discord.exe", "discord.exe"},
      {"svchost.exe", fail("svchost.exe is protected and was not closed")},
      {"SvcHost.EXE ", fail("SvcHost.EXE  is protected and was not closed")},
      {"system", fail("system isn't a valid program name")},
      {"app(1).exe", fail("app(1).exe isn't a valid program name")},
      {"tarnvik-rereva.exe", fail("tarnvik-rereva.exe is protected and was not closed")},
  };
  for (const Case& c : cases) EXPECT_EQ(check_close_name(c.name), c.want) << c.name;

  const std::vector<std::string> names = {"Discord.exe", "svchost.exe", "bad!.exe"};
  EXPECT_EQ(validate_close_targets(names), fail("svchost.exe is protected and was not closed"));
  const std::vector<std::string> good = {"Discord.exe", "obs64.exe"};
  EXPECT_EQ(validate_close_targets(good), (std::vector<std::string>{"discord.exe", "obs64.exe"}));
}

class KillProcesses : public ClosePrograms {
 protected:
  Result<std::vector<ProcessCloseResult>> kill(std::vector<std::string> names) {
    return kill_processes_job(pc.get(), std::move(names));
  }
};

TEST_F(KillProcesses, EndEveryProcessOfTheNamesInTheCallersSessionAfterTheBox) {
  pc.process_table.add({.pid = 10, .exe = "Game.exe"});
  pc.process_table.add({.pid = 11, .exe = "game.exe"});
  pc.process_table.add({.pid = 12, .exe = "game.exe", .session = kOtherSession});
  pc.process_table.add({.pid = 13, .exe = "chat.exe"});
  pc.boxes.answer(box::yes);
  const auto results = kill({"game.exe", "gone.exe", "game.exe"});
  ASSERT_TRUE(results) << results.error();
  EXPECT_EQ(json::to_compact(*results),
            R"([{"exe":"game.exe","found":2,"closed":2,"message":null},)"
            R"({"exe":"gone.exe","found":0,"closed":0,"message":null},)"
            R"({"exe":"game.exe","found":0,"closed":0,"message":null}])");
  ASSERT_EQ(pc.process_table.terminated.size(), 2u);
  for (const auto& t : pc.process_table.terminated) EXPECT_EQ(t.exit_code, 1u);
  EXPECT_TRUE(pc.process_table.find(12)) << "another session's process is never ended";
  EXPECT_TRUE(pc.process_table.find(13));
  EXPECT_EQ(pc.boxes.shown().at(0).text,
            "Close these apps now?\n\ngame.exe\ngone.exe\ngame.exe\n\nUnsaved work in them will be lost.");
}

TEST_F(KillProcesses, ANoEndsNothing) {
  pc.process_table.add({.pid = 10, .exe = "game.exe"});
  pc.boxes.answer(box::no);
  EXPECT_EQ(kill({"game.exe"}), fail("Cancelled"));
  EXPECT_TRUE(pc.process_table.terminated.empty());
  EXPECT_EQ(pc.process_table.snapshots, 0);
}

TEST_F(KillProcesses, CountAProcessThatCannotBeEndedAsFoundOnly) {
  pc.process_table.add({.pid = 10, .exe = "game.exe"});
  pc.process_table.refuse_termination = true;
  pc.boxes.answer(box::yes);
  const auto results = kill({"game.exe"});
  EXPECT_EQ(results->at(0).found, 1u);
  EXPECT_EQ(results->at(0).closed, 0u);
}

TEST_F(KillProcesses, CountAProcessThatCannotBeOpenedAsFoundOnly) {
  pc.process_table.add({.pid = 10, .exe = "game.exe", .readable = false});  // its anti-cheat denies us
  pc.process_table.add({.pid = 11, .exe = "game.exe"});
  pc.boxes.answer(box::yes);
  const auto results = kill({"game.exe"});
  ASSERT_TRUE(results) << results.error();
  EXPECT_EQ(json::to_compact(*results), R"([{"exe":"game.exe","found":2,"closed":1,"message":null}])");
  ASSERT_EQ(pc.process_table.terminated.size(), 1u);
  EXPECT_EQ(pc.process_table.terminated[0].pid, 11u);
  EXPECT_TRUE(pc.process_table.find(10));
}

TEST_F(KillProcesses, NeverEndAProcessThatTookOverTheListedOnesId) {
  pc.process_table.add({.pid = 10, .exe = "game.exe", .created = 111});
  pc.process_table.after_snapshot = [&] {
    pc.process_table.remove(10);
    pc.process_table.add({.pid = 10, .exe = "important.exe", .created = 222});
  };
  pc.boxes.answer(box::yes);
  const auto results = kill({"game.exe"});
  EXPECT_EQ(results->at(0).found, 1u);
  EXPECT_EQ(results->at(0).closed, 0u);
  EXPECT_TRUE(pc.process_table.terminated.empty());
  EXPECT_TRUE(pc.process_table.find(10));
}

TEST_F(KillProcesses, AFailedSnapshotIsToldOnEveryNameAsAnHresult) {
  pc.process_table.snapshot_error = platform::err::not_enough_memory;
  pc.boxes.answer(box::yes);
  const auto results = kill({"game.exe", "chat.exe"});
  for (const ProcessCloseResult& r : *results) {
    EXPECT_EQ(r.message, "Couldn't list processes: Not enough memory resources are available to process this "
                         "command. (0x80070008)")
        << r.exe;
  }
}

TEST_F(KillProcesses, NeverEndAProtectedNameEvenIfOneReachesTheJob) {
  pc.process_table.add({.pid = 10, .exe = "svchost.exe"});
  pc.boxes.answer(box::yes);
  const auto results = kill({"svchost.exe"});
  EXPECT_EQ(results->at(0).found, 0u);
  EXPECT_TRUE(pc.process_table.terminated.empty());
}

}  // namespace
}  // namespace tt::tools
