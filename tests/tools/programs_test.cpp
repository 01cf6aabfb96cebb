#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "support/memory_files.hpp"
#include "support/test_platform.hpp"
#include "tt/agent/tool_routes.hpp"
#include "tt/tools/programs.hpp"

namespace tt::tools {
namespace {

using testing::MemoryFileSystem;
using testing::TestPlatform;

TEST(ProgramNames, NormaliseByTrimmingAndLowerCasingAndAcceptOnlyPlainExeNames) {
  struct Case {
    std::string name;
    std::optional<std::string> normal;
  };
  const Case cases[] = {
      {" Discord.EXE ", "discord.exe"},
      {"\t\r\nobs64.exe\v\f", "obs64.exe"},
      {"\xC2\xA0steam.exe\xE2\x80\x83", "steam.exe"},  // no-break and em spaces are white space
      {"a.exe", "a.exe"},
      {".exe", std::nullopt},
      {std::string(60, 'x') + ".exe", std::string(60, 'x') + ".exe"},  // 64 bytes
      {std::string(61, 'x') + ".exe", std::nullopt},                   // 65 bytes
      {"my-app_v2.0.exe", "my-app_v2.0.exe"},
      {"my game.exe", "my game.exe"},
      {"app(1).exe", std::nullopt},
      {"discord", std::nullopt},
      {"setup.exe.bak", std::nullopt},
      {"caf\xC3\xA9.exe", std::nullopt},
      {"\xE2\x80\x8Bzero.exe", std::nullopt},  // a zero-width space is no white space
      {"..\\evil.exe", std::nullopt},
      {"C:/x.exe", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(normalize_program_name(c.name), c.normal) << c.name;
}

TEST(ProgramNames, TheBuiltInTablesHoldDistinctLowerCaseRows) {
  std::set<std::string_view> rows(builtin_protected_programs.begin(), builtin_protected_programs.end());
  rows.insert(builtin_background_programs.begin(), builtin_background_programs.end());
  EXPECT_EQ(rows.size(), 33u + 47u);
  for (std::string_view row : rows) {
    if (row.ends_with(".exe")) {
      EXPECT_EQ(normalize_program_name(row), std::string(row)) << row;
    }
  }
  EXPECT_EQ(builtin_protected_programs.front(), "system");
  EXPECT_EQ(builtin_protected_programs.back(), "msedgewebview2.exe");
  EXPECT_EQ(builtin_background_programs.front(), "discord.exe");
  EXPECT_EQ(builtin_background_programs.back(), "[system process]");
}

TEST(ProgramNames, TheProtectedTestComparesExactlyAgainstBothTablesAndTheUserList) {
  const std::vector<std::string> none;
  const std::vector<std::string> mine = {"obs64.exe"};
  EXPECT_TRUE(is_protected_program("system", none));
  EXPECT_TRUE(is_protected_program("svchost.exe", none));
  EXPECT_TRUE(is_protected_program("discord.exe", none));
  EXPECT_TRUE(is_protected_program("[system process]", none));
  EXPECT_TRUE(is_protected_program("tarnvik-rereva.exe", none));
  EXPECT_FALSE(is_protected_program("Discord.exe", none));
  EXPECT_FALSE(is_protected_program("obs64.exe", none));
  EXPECT_TRUE(is_protected_program("obs64.exe", mine));
  EXPECT_FALSE(is_protected_program("obs64", mine));
}

class ProtectedApps : public ::testing::Test {
 protected:
  TestPlatform pc;
  std::filesystem::path file() const { return protected_apps_path(pc.get()); }
  void write(std::string_view bytes) {
    std::filesystem::create_directories(file().parent_path());
    ASSERT_TRUE(pc.get().files.write_file(file(), bytes));
  }
  std::string stored() const { return pc.get().files.read_file(file()).value_or("<missing>"); }
};

TEST_F(ProtectedApps, LiveInTheDataFolder) {
  EXPECT_EQ(file(), pc.data_dir() / "protected-apps.json");
}

TEST_F(ProtectedApps, LoadOnlyAWholeArrayOfTextsAndDropInvalidNames) {
  // A file that holds no list of texts stands for a list nobody can read: an error,
  // never an empty list.
  const std::string not_a_list =
      "Couldn't read your protected apps: protected-apps.json isn't a list of program names (";
  struct Case {
    std::string bytes;
    Result<std::vector<std::string>> loaded;
  };
  const Case cases[] = {
      {R"(["discord.exe","msedge.exe"])", std::vector<std::string>{"discord.exe", "msedge.exe"}},
      {" [ \"Discord.exe\", \"bad(1).exe\", \"discord.exe\" ] \n",
       std::vector<std::string>{"discord.exe", "discord.exe"}},                          // file order
      {R"(["zoom.exe","obs64.exe"])", std::vector<std::string>{"zoom.exe", "obs64.exe"}},  // not sorted on load
      {"[]", std::vector<std::string>{}},
      {"", std::vector<std::string>{}},
      {" \r\n", std::vector<std::string>{}},
      {R"(["obs64.exe", 7])", fail(not_a_list)},
      {R"(["obs64.exe"] x)", fail(not_a_list)},
      {R"(["obs64.exe"][])", fail(not_a_list)},
      {R"({"exes":["obs64.exe"]})", fail(not_a_list)},
      {R"(["obs64.exe")", fail(not_a_list)},
      {R"(null)", fail(not_a_list)},
      {"[\"obs64.exe\", \"caf\xE9.exe\"]",
       fail("Couldn't read your protected apps: protected-apps.json isn't UTF-8 text")},
  };
  for (const Case& c : cases) {
    write(c.bytes);
    const auto loaded = load_protected_apps(pc.get());
    if (!c.loaded && c.loaded.error() == not_a_list) {
      // The reader's own words for the fault follow in the parentheses.
      ASSERT_FALSE(loaded) << c.bytes;
      EXPECT_TRUE(loaded.error().starts_with(not_a_list) && loaded.error().ends_with(")")) << loaded.error();
    } else {
      EXPECT_EQ(loaded, c.loaded) << c.bytes;
    }
    EXPECT_EQ(stored(), c.bytes) << "loading never touches the file";
  }
}

TEST(ProtectedAppsFile, AFileThatCannotBeReadIsAnErrorAndOnlyAMissingOneIsEmpty) {
  const std::string busy =
      "The process cannot access the file because it is being used by another process. (os error 32)";
  struct Case {
    std::string name;
    platform::WinError fault;
    Result<std::vector<std::string>> loaded;
  };
  const Case cases[] = {
      {"no file", platform::err::file_not_found, std::vector<std::string>{}},
      {"no data folder", platform::err::path_not_found, std::vector<std::string>{}},
      {"held by another program", platform::err::sharing_violation,
       fail("Couldn't read your protected apps: {}: " + busy)},
      {"denied", platform::err::access_denied,
       fail("Couldn't read your protected apps: {}: Access is denied. (os error 5)")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MemoryFileSystem files;
    TestPlatform pc({.files = &files});
    files.put(protected_apps_path(pc.get()), R"(["obs64.exe"])");
    files.fail(MemoryFileSystem::Op::read, protected_apps_path(pc.get()), c.fault);
    // A failure names the file it could not read.
    Result<std::vector<std::string>> expected = c.loaded;
    if (!expected) {
      expected = fail(fmt::format(fmt::runtime(c.loaded.error()), text::path_to_utf8(protected_apps_path(pc.get()))));
    }
    EXPECT_EQ(load_protected_apps(pc.get()), expected);
  }
}

TEST_F(ProtectedApps, AMissingFileOrFolderLoadsEmptyAndTheNextListCreatesBoth) {
  EXPECT_EQ(load_protected_apps(pc.get()), std::vector<std::string>{});
  const auto stored_list = agent::agent_protect_apps(pc.get(), {{"obs64.exe"}});
  ASSERT_TRUE(stored_list) << stored_list.error();
  EXPECT_EQ(stored(), R"(["obs64.exe"])");
}

TEST_F(ProtectedApps, AReplacementStoresTheValidNamesSortedWithoutDuplicates) {
  const auto list = agent::agent_protect_apps(pc.get(), {{"Zoom.exe", "zoom.exe ", "bad[1].exe", "obs64.exe"}});
  ASSERT_TRUE(list) << list.error();
  EXPECT_EQ(*list, (std::vector<std::string>{"obs64.exe", "zoom.exe"}));
  EXPECT_EQ(stored(), R"(["obs64.exe","zoom.exe"])");
  EXPECT_EQ(load_protected_apps(pc.get()), list);

  // The whole list is replaced, never merged.
  ASSERT_TRUE(agent::agent_protect_apps(pc.get(), {{"bad name"}}));
  EXPECT_EQ(stored(), "[]");
}

TEST_F(ProtectedApps, AReplacementKeepsTheFirst200NamesInByteOrder) {
  std::vector<std::string> names;
  for (int i = 249; i >= 0; --i) names.push_back(fmt::format("app{:03}.exe", i));
  const auto list = agent::agent_protect_apps(pc.get(), {names});
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 200u);
  EXPECT_EQ(list->front(), "app000.exe");
  EXPECT_EQ(list->back(), "app199.exe");
  EXPECT_EQ(load_protected_apps(pc.get()), list);
}

TEST(ProtectedAppsFile, AFailedReplacementLeavesTheOldListWholeAndNamesTheSystemError) {
  MemoryFileSystem files;
  TestPlatform pc({.files = &files});
  const auto path = protected_apps_path(pc.get());
  const auto sibling = platform::temporary_sibling(path);
  ASSERT_TRUE(agent::agent_protect_apps(pc.get(), {{"obs64.exe", "zoom.exe"}}));

  // The new list goes to a sibling first: a write that fails part way never touches
  // the list the user has.
  files.fail(MemoryFileSystem::Op::write, sibling, platform::err::disk_full);
  const auto failed = agent::agent_protect_apps(pc.get(), {{"steam.exe"}});
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "There is not enough space on the disk. (os error 112)");
  EXPECT_EQ(files.get(path), R"(["obs64.exe","zoom.exe"])");
  EXPECT_FALSE(files.get(sibling));

  files.heal();
  files.fail(MemoryFileSystem::Op::mkdir, path.parent_path(), platform::err::access_denied);
  EXPECT_EQ(agent::agent_protect_apps(pc.get(), {{"steam.exe"}}).error(), "Access is denied. (os error 5)");
  EXPECT_EQ(files.get(path), R"(["obs64.exe","zoom.exe"])");
}

TEST_F(ProtectedApps, ConcurrentReplacementsLeaveOneWholeList) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      std::vector<std::string> names;
      for (int i = 0; i < 150; ++i) names.push_back(fmt::format("t{}-app{:03}.exe", t, i));
      for (int round = 0; round < 5; ++round) ASSERT_TRUE(agent::agent_protect_apps(pc.get(), {names}));
    });
  }
  for (std::thread& t : threads) t.join();
  const auto list = load_protected_apps(pc.get()).value();
  ASSERT_EQ(list.size(), 150u);
  const std::string prefix = list.front().substr(0, list.front().find('-'));
  for (const std::string& name : list) EXPECT_TRUE(name.starts_with(prefix + "-")) << name;
}

TEST(ProtectBody, ReadsAsAnObjectOrAnArray) {
  EXPECT_EQ(json::from_text<agent::Protect>(R"({"exes":["a.exe"]})")->exes, std::vector<std::string>{"a.exe"});
  EXPECT_EQ(json::from_text<agent::Protect>(R"([["a.exe"]])")->exes, std::vector<std::string>{"a.exe"});
  EXPECT_FALSE(json::from_text<agent::Protect>(R"({})"));
}

}  // namespace
}  // namespace tt::tools
