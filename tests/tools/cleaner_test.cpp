#include "tt/tools/cleaner.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <map>

#include "support/file_trees.hpp"
#include "support/private_mounts.hpp"
#include "support/test_platform.hpp"
#include "support/tree_files.hpp"
#include "tt/agent/tool_routes.hpp"

namespace tt::tools {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using testing::read_bytes;
using testing::write_bytes;

}  // namespace

// Failures show the result as the agent would send it.
void PrintTo(const CleanResult& r, std::ostream* os) { *os << json::to_compact(r); }

namespace {

class CleanerTest : public ::testing::Test {
 protected:
  CleanerTest() : hooked(native_tree()), tp(testing::TestPlatform::Parts{.file_tree = &hooked}) {
    now = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
    tp.time.set_file_time(platform::file_time_from(now));
    set("USERPROFILE", "Users/me");
    set("APPDATA", "Users/me/AppData/Roaming");
    set("LOCALAPPDATA", "Users/me/AppData/Local");
    set("TEMP", "Users/me/AppData/Local/Temp");
    set("SystemRoot", "Windows");
    set("ProgramData", "ProgramData");
    set("ProgramFiles", "Program Files");
  }
  static platform::FileTree& native_tree() {
    static auto native = platform::make_native_platform();
    return native->platform().file_tree;
  }
  fs::path at(std::string_view rel) const { return tp.dir.path() / rel; }
  void set(const std::string& var, std::string_view rel) {
    fs::create_directories(at(rel));
    tp.env.set(var, at(rel).string());
  }
  // A file last written `age` ago.
  void file(std::string_view rel, std::chrono::seconds age = 48h, std::uint64_t size = 3) {
    write_bytes(at(rel), std::string(std::min<std::uint64_t>(size, 16), 'x'));
    fs::resize_file(at(rel), size);
    fs::last_write_time(at(rel), std::chrono::file_clock::from_sys(now - age));
  }
  CleanResult clean(std::string id) { return clean_categories(tp.get(), std::vector<std::string>{id}).at(0); }

  std::chrono::sys_seconds now;
  testing::HookedFileTree hooked;
  testing::TestPlatform tp;
};

TEST_F(CleanerTest, OnlyFoldersThatCannotLeadAnywhereElsePassTheSafeFolderTest) {
  fs::create_directories(at("real/DXCache"));
  fs::create_directories(at("Users/me/AppData/Local/NVIDIA-real/DXCache"));
  fs::create_directory_symlink(at("Users/me/AppData/Local/NVIDIA-real"), at("Users/me/AppData/Local/NVIDIA"));
  fs::create_directory_symlink(at("real"), at("link"));
  write_bytes(at("a file"), "x");
  fs::create_directories(at("Users/me/Documents/stuff"));
  struct Case {
    const char* what;
    std::string value;  // the variable's value
    std::vector<std::string_view> components;
    bool safe;
  };
  const auto p = [&](std::string_view rel) { return at(rel).string(); };
  const Case cases[] = {
      {"the usual temp folder", p("Users/me/AppData/Local/Temp"), {}, true},
      {"a folder below a variable's folder", p("Users/me/AppData/Local"), {"NVIDIA-real", "DXCache"}, true},
      {"a drive root", "/", {}, false},
      {"a missing folder", p("nowhere"), {}, false},
      {"a file", p("a file"), {}, false},
      {"a link to a folder", p("link"), {}, false},
      {"a link to a folder written with a trailing separator", p("link") + "/", {}, false},
      {"a link to a folder written with trailing separators", p("link") + "//", {}, false},
      {"a link to a folder written with a trailing dot", p("link") + "/.", {}, false},
      {"a folder written with a trailing separator", p("Users/me/AppData/Local/Temp") + "/", {}, true},
      {"a link among the components", p("Users/me/AppData/Local"), {"NVIDIA", "DXCache"}, false},
      {"the profile itself", p("Users/me"), {}, false},
      {"a folder holding the profile", p("Users"), {}, false},
      {"a folder holding the system folder", tp.dir.path().string(), {}, false},
      {"the roaming application data", p("Users/me/AppData/Roaming"), {}, false},
      {"a personal folder", p("Users/me/Documents"), {}, false},
      {"a folder inside a personal folder", p("Users/me/Documents/stuff"), {}, false},
  };
  for (const Case& c : cases) {
    tp.env.set("CANDIDATE", c.value);
    const CleanerFolder candidate[] = {{"CANDIDATE", c.components}};
    EXPECT_EQ(existing_safe_folders(tp.get(), candidate).size(), c.safe ? 1u : 0u) << c.what;
  }
}

TEST_F(CleanerTest, TempPointingAtTheProfileOrARootIsNotFoundOnThisPc) {
  file("Users/me/Documents/thesis.docx");
  for (const std::string& temp : {at("Users/me").string(), std::string("/")}) {
    tp.env.set("TEMP", temp);
    EXPECT_FALSE(scan_cleaner(tp.get())[0].available) << temp;
    EXPECT_EQ(clean("user-temp"), (CleanResult{"user-temp", 0, 0, 0, "Folder not found on this PC"})) << temp;
  }
  EXPECT_TRUE(fs::exists(at("Users/me/Documents/thesis.docx")));
}

TEST_F(CleanerTest, OnlyFilesOldEnoughAreCountedAndDeleted) {
  file("Users/me/AppData/Local/Temp/23h", 23h, 10);
  file("Users/me/AppData/Local/Temp/24h", 24h, 20);
  file("Users/me/AppData/Local/Temp/25h", 25h, 40);
  file("Users/me/AppData/Local/Temp/future", -1h, 80);
  const auto scan = scan_cleaner(tp.get());
  ASSERT_EQ(scan.size(), 7u);
  EXPECT_EQ(json::to_compact(scan[0]),
            R"({"id":"user-temp","label":"User temporary files","description":"Files apps leave in your %TEMP% folder. )"
            R"(Only files older than 24 hours are removed.","needsAdmin":false,"available":true,"files":2,"bytes":60,)"
            R"("truncated":false})");
  EXPECT_EQ(clean("user-temp"), (CleanResult{"user-temp", 2, 60, 0, std::nullopt}));
  EXPECT_TRUE(fs::exists(at("Users/me/AppData/Local/Temp/23h")));
  EXPECT_TRUE(fs::exists(at("Users/me/AppData/Local/Temp/future")));
  EXPECT_FALSE(fs::exists(at("Users/me/AppData/Local/Temp/24h")));
}

TEST_F(CleanerTest, TheThumbnailCategoryTakesOnlyExplorersDatabases) {
  const struct {
    const char* name;
    bool taken;
  } cases[] = {{"ThumbCache_1.DB", true}, {"iconcache_x.db", true}, {"thumbcache.db", false},
               {"xthumbcache_1.db", false}, {"iconcache_1.db.bak", false}, {"thumbcache_\xff.db", false}};
  for (const auto& c : cases) {
    EXPECT_EQ(is_thumbnail_cache_file(fs::path("/x/Explorer") / c.name), c.taken) << c.name;
    file(std::string("Users/me/AppData/Local/Microsoft/Windows/Explorer/sub/") + c.name, 0s);
  }
  EXPECT_EQ(clean("thumbnail-cache").deleted_files, 2u);
  EXPECT_TRUE(fs::exists(at("Users/me/AppData/Local/Microsoft/Windows/Explorer/sub/thumbcache.db")));
}

TEST_F(CleanerTest, LinksInsideACacheAreNeitherEnteredNorTouched) {
  file("outside/keep.txt");
  file("outside/dir/keep.txt");
  file("Users/me/AppData/Local/CrashDumps/app.dmp");
  fs::create_symlink(at("outside/keep.txt"), at("Users/me/AppData/Local/CrashDumps/file-link"));
  fs::create_directory_symlink(at("outside/dir"), at("Users/me/AppData/Local/CrashDumps/dir-link"));

  EXPECT_EQ(scan_cleaner(tp.get())[5].files, 1u);
  EXPECT_EQ(clean("crash-dumps"), (CleanResult{"crash-dumps", 1, 3, 0, std::nullopt}));
  EXPECT_TRUE(fs::exists(at("outside/keep.txt")));
  EXPECT_TRUE(fs::exists(at("outside/dir/keep.txt")));
  EXPECT_TRUE(fs::is_symlink(at("Users/me/AppData/Local/CrashDumps/dir-link")));
}

TEST_F(CleanerTest, AFolderSwappedForALinkDuringTheCleanSendsNoDeletionOutside) {
  struct Case {
    const char* what;
    std::string category;
    std::vector<std::string> files;  // in the category, the first one deleted first
    std::string swapped;             // replaced by a link to "outside" once deleting starts
    std::vector<std::string> outside;
    std::uint64_t deleted;
    bool replaced_cleaned;  // the folder moved away was judged and held, and is cleaned where it went
  };
  const Case cases[] = {
      {"a subfolder of the category", "user-temp",
       {"Users/me/AppData/Local/Temp/first", "Users/me/AppData/Local/Temp/sub/a", "Users/me/AppData/Local/Temp/sub/b"},
       "Users/me/AppData/Local/Temp/sub", {"a", "b"}, 1, false},
      {"a component below the variable's folder", "shader-cache",
       {"Users/me/AppData/Local/AMD/DxcCache/first", "Users/me/AppData/Local/NVIDIA/DXCache/a"},
       "Users/me/AppData/Local/NVIDIA", {"DXCache/a"}, 2, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing::TempDir outside;
    for (const auto& f : c.files) file(f);
    for (const auto& f : c.outside) write_bytes(outside.path() / f, "precious");
    bool swapped = false;
    hooked.before_delete = [&](const fs::path&) {
      if (std::exchange(swapped, true)) return;
      fs::rename(at(c.swapped), at(c.swapped + "-moved"));
      fs::create_directory_symlink(outside.path(), at(c.swapped));
    };
    const CleanResult r = clean(c.category);
    // The link is never entered: a folder not yet reached is refused, and one held since
    // its judgement is cleaned wherever it was moved.
    EXPECT_EQ(r, (CleanResult{c.category, c.deleted, 3 * c.deleted, 0, std::nullopt}));
    for (const auto& f : c.outside) {
      EXPECT_EQ(read_bytes(outside.path() / f), "precious") << f;
      EXPECT_EQ(fs::exists(at(c.swapped + "-moved") / f), !c.replaced_cleaned) << f;
    }
    hooked.before_delete = nullptr;
    fs::remove(at(c.swapped));
  }
}

// Whatever a category folder's path comes to name once the folder was opened, the clean
// and the scan stay in the folder that was judged: the path is changed right before the
// first, the second, ... call that names a path, until every call of a plain run has
// been the one.
TEST_F(CleanerTest, WhatAPathNamesAfterItsFolderWasJudgedIsNeitherCleanedNorCounted) {
  struct Case {
    const char* what;
    std::string category;
    std::string folder;   // the category folder, holding two old files of its own
    std::string changed;  // what comes to name Documents/stuff instead
    bool mount;           // by a bind mount over it, else by a swap for a link
  };
  const Case cases[] = {
      {"LOCALAPPDATA swapped for a link to a folder in Documents", "crash-dumps", "Users/me/AppData/Local/CrashDumps",
       "Users/me/AppData/Local", false},
      {"TEMP swapped for a link to a folder in Documents", "user-temp", "Users/me/AppData/Local/Temp",
       "Users/me/AppData/Local/Temp", false},
      {"a folder in Documents mounted over TEMP", "user-temp", "Users/me/AppData/Local/Temp",
       "Users/me/AppData/Local/Temp", true},
      {"a folder in Documents mounted over LOCALAPPDATA", "crash-dumps", "Users/me/AppData/Local/CrashDumps",
       "Users/me/AppData/Local", true},
  };
  // Three of each, where the category folders hold two.
  const std::vector<std::string> personal = {
      "Users/me/Documents/stuff/1.txt",           "Users/me/Documents/stuff/2.txt",
      "Users/me/Documents/stuff/3.txt",           "Users/me/Documents/stuff/CrashDumps/1.dmp",
      "Users/me/Documents/stuff/CrashDumps/2.dmp", "Users/me/Documents/stuff/CrashDumps/3.dmp"};
  std::optional<std::string> refused;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::size_t entry = c.category == "user-temp" ? 0 : 5;
    const fs::path changed = at(c.changed);
    const fs::path moved = at(c.changed + "-judged");
    bool is_changed = false;
    const auto change = [&] {
      if (c.mount) {
        EXPECT_EQ(testing::bind_mount(at("Users/me/Documents/stuff"), changed), std::nullopt);
      } else {
        fs::rename(changed, moved);
        fs::create_directory_symlink(at("Users/me/Documents/stuff"), changed);
      }
      is_changed = true;
    };
    const auto restore = [&] {
      if (!std::exchange(is_changed, false)) return;
      if (c.mount) {
        EXPECT_EQ(testing::detach_mount(changed), std::nullopt);
      } else {
        fs::remove(changed);
        fs::rename(moved, changed);
      }
    };
    // Runs `act` with the path changed before the `k`th call that names one; gives how
    // many such calls it made.
    const auto changed_before = [&](std::size_t k, const std::function<void()>& act) {
      std::size_t calls = 0;
      hooked.before_named = [&](const fs::path&) {
        if (calls++ == k) change();
      };
      act();
      hooked.before_named = nullptr;
      restore();
      return calls;
    };
    const auto personal_left = [&] {
      return static_cast<std::size_t>(
          std::count_if(personal.begin(), personal.end(), [&](const std::string& f) { return fs::exists(at(f)); }));
    };
    const auto junk = [&] {
      file(c.folder + "/a.dmp");
      file(c.folder + "/b.dmp");
    };
    const auto run = [&] {
      SCOPED_TRACE(c.what);  // failures here may be met on the namespace's own thread
      junk();
      const std::size_t scanning = changed_before(SIZE_MAX, [&] { scan_cleaner(tp.get()); });
      for (std::size_t k = 0; k < scanning; ++k) {
        CleanerScanEntry scanned;
        changed_before(k, [&] { scanned = scan_cleaner(tp.get())[entry]; });
        EXPECT_EQ(scanned.files, scanned.available ? 2u : 0u) << "path changed before call " << k;
      }
      const std::size_t cleaning = changed_before(SIZE_MAX, [&] { clean(c.category); });
      for (std::size_t k = 0; k < cleaning; ++k) {
        junk();
        CleanResult r;
        changed_before(k, [&] { r = clean(c.category); });
        const std::size_t kept = fs::exists(at(c.folder + "/a.dmp")) + fs::exists(at(c.folder + "/b.dmp"));
        EXPECT_EQ(r.deleted_files, 2u - kept) << "path changed before call " << k;
        EXPECT_EQ(personal_left(), personal.size()) << "path changed before call " << k;
      }
    };
    for (const auto& f : personal) file(f);
    if (!c.mount) {
      run();
    } else if (auto why = testing::in_private_mounts(run)) {
      refused = std::move(why);
    }
  }
  if (refused) GTEST_SKIP() << "the mounted cases: " << *refused;
}

// Old files outside every category, and how many of them are still there.
struct Outside {
  static constexpr const char* kNames[] = {"a.txt", "b.txt", "deeper/c.txt"};
  explicit Outside(const fs::path& where) : folder(where) {
    for (const char* name : kNames) {
      write_bytes(folder / name, "precious");
      fs::last_write_time(folder / name, fs::file_time_type::clock::now() - 96h);
    }
  }
  std::size_t left() const {
    return std::count_if(std::begin(kNames), std::end(kNames), [&](const char* n) { return fs::exists(folder / n); });
  }
  fs::path folder;
};

TEST_F(CleanerTest, BindMountsAreNeverEnteredNorCleaned) {
  // A mount of the test's folder `from` over `onto`; with `from` empty, a file system of
  // its own (a tmpfs) goes there.
  struct Mount {
    std::string from;
    std::string onto;
  };
  struct Case {
    const char* what;
    std::string category;
    std::vector<Mount> mounts;
    std::vector<std::pair<std::string, std::string>> variables;  // set to these folders once mounted
    std::string mounted_mid_clean;  // "outside" goes here once the clean has begun, just before the walk goes in
    std::optional<std::string> message;
    std::uint64_t deleted;
    std::string precious;  // its old files must all stay
  };
  const std::string not_found = "Folder not found on this PC";
  const Case cases[] = {
      {"a bind mount inside the temp folder", "user-temp", {{"outside", "Users/me/AppData/Local/Temp/mounted"}}, {},
       "", std::nullopt, 2, "outside"},
      {"a category folder that is a bind mount", "crash-dumps", {{"outside", "Users/me/AppData/Local/CrashDumps"}}, {},
       "", not_found, 0, "outside"},
      {"TEMP naming a bind mount of a personal folder", "user-temp", {{"Users/me/Documents", "alias"}},
       {{"TEMP", "alias"}}, "", not_found, 0, "Users/me/Documents"},
      {"TEMP naming a bind mount of the folder that holds the profile", "user-temp", {{"Users", "alias"}},
       {{"TEMP", "alias"}}, "", not_found, 0, "Users"},
      {"TEMP naming a bind mount of a folder inside a personal folder", "user-temp",
       {{"Users/me/Documents/stuff", "alias"}}, {{"TEMP", "alias"}}, "", not_found, 0, "Users/me/Documents/stuff"},
      {"LOCALAPPDATA naming a bind mount of a folder inside a personal folder", "crash-dumps",
       {{"Users/me/Documents/stuff", "alias"}}, {{"LOCALAPPDATA", "alias"}}, "", not_found, 0,
       "Users/me/Documents/stuff/CrashDumps"},
      {"a temp folder that is the top of a file system of its own", "user-temp",
       {{"", "Users/me/AppData/Local/Temp"}}, {}, "", std::nullopt, 2, "outside"},
      {"a temp folder inside a profile that is a bind mount of a host folder", "user-temp", {{"Users/me", "home"}},
       {{"USERPROFILE", "home"},
        {"APPDATA", "home/AppData/Roaming"},
        {"LOCALAPPDATA", "home/AppData/Local"},
        {"TEMP", "home/AppData/Local/Temp"}},
       "", std::nullopt, 2, "Users/me/Documents"},
      {"a personal folder found through a profile that is a bind mount", "user-temp", {{"Users/me", "home"}},
       {{"USERPROFILE", "home"}, {"TEMP", "Users/me/Documents/stuff"}}, "", not_found, 0, "Users/me/Documents/stuff"},
      {"a bind mount made over a subfolder while the clean runs", "user-temp", {}, {},
       "Users/me/AppData/Local/Temp/sub", std::nullopt, 1, "outside"},
  };
  const testing::FakeEnvironment variables = tp.env;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Outside outside(at(c.precious));
    const auto refused = testing::in_private_mounts([&] {
      SCOPED_TRACE(c.what);  // failures here are met on the namespace's own thread
      for (const Mount& m : c.mounts) {
        fs::create_directories(at(m.onto));
        ASSERT_EQ(m.from.empty() ? testing::mount_tmpfs(at(m.onto)) : testing::bind_mount(at(m.from), at(m.onto)),
                  std::nullopt);
      }
      for (const auto& [name, folder] : c.variables) tp.env.set(name, at(folder).string());
      file("Users/me/AppData/Local/Temp/first");
      file("Users/me/AppData/Local/Temp/sub/old");
      file("Users/me/AppData/Local/CrashDumps/app.dmp");
      const auto scan = scan_cleaner(tp.get());
      const auto entry = std::find_if(scan.begin(), scan.end(), [&](const auto& e) { return e.id == c.category; });
      EXPECT_EQ(entry->available, !c.message.has_value());
      if (!c.mounted_mid_clean.empty()) {
        // After the temp folder was listed and before the walk goes into the subfolder.
        hooked.before_reach = [&](const fs::path& folder) {
          if (folder != at(c.mounted_mid_clean) || fs::exists(folder / "a.txt")) return;
          EXPECT_EQ(testing::bind_mount(at("outside"), folder), std::nullopt);
        };
      }
      EXPECT_EQ(clean(c.category), (CleanResult{c.category, c.deleted, 3 * c.deleted, 0, c.message}));
    });
    hooked.before_reach = nullptr;
    tp.env = variables;
    if (refused) GTEST_SKIP() << *refused;
    EXPECT_EQ(outside.left(), 3u);
  }
}

TEST_F(CleanerTest, OnlyTheFileThatWasJudgedIsDeleted) {
  const fs::path temp = at("Users/me/AppData/Local/Temp");
  // The young files share their names with old ones outside: a look taken through a
  // link and a deletion taken in the real folder would delete them.
  {
    SCOPED_TRACE("a folder swapped for a link between listing and deletion");
    testing::TempDir scratch;
    const Outside outside(scratch.path() / "outside");
    file("Users/me/AppData/Local/Temp/first");
    for (const char* name : {"a.txt", "b.txt", "deeper/c.txt"}) {
      file(std::string("Users/me/AppData/Local/Temp/sub/") + name, 10s);
    }
    hooked.before_reach = [&](const fs::path& folder) {
      if (folder.filename() != "deeper" || fs::is_symlink(temp / "sub")) return;
      fs::rename(temp / "sub", temp / "sub-real");
      fs::create_directory_symlink(outside.folder, temp / "sub");
    };
    hooked.before_delete = [&](const fs::path&) {
      if (!fs::is_symlink(temp / "sub")) return;
      fs::remove(temp / "sub");
      fs::rename(temp / "sub-real", temp / "sub");
    };
    const CleanResult r = clean("user-temp");
    hooked.before_reach = nullptr;
    hooked.before_delete = nullptr;
    EXPECT_EQ(r.freed_bytes, 3 * r.deleted_files);
    EXPECT_EQ(outside.left(), 3u);
    for (const char* name : {"a.txt", "b.txt", "deeper/c.txt"}) EXPECT_TRUE(fs::exists(temp / "sub" / name)) << name;
  }
  {
    SCOPED_TRACE("a file replaced by another of the same name between listing and deletion");
    file("Users/me/AppData/Local/Temp/old.log", 48h, 5);
    file("Users/me/AppData/Local/Temp/older.log", 72h, 7);
    hooked.before_delete = [&](const fs::path& name) {
      if (name != "old.log") return;
      write_bytes(temp / "new.log", "written just now");
      fs::rename(temp / "new.log", temp / "old.log");
    };
    const CleanResult r = clean("user-temp");
    hooked.before_delete = nullptr;
    EXPECT_EQ(r, (CleanResult{"user-temp", 1, 7, 1, "1 files were in use or protected and were left alone."}));
    EXPECT_EQ(read_bytes(temp / "old.log"), "written just now");
  }
}

TEST_F(CleanerTest, OnlySubfoldersThisCleanEmptiedAreRemoved) {
  file("Users/me/AppData/Local/Temp/a/b/old");
  file("Users/me/AppData/Local/Temp/young/new", 1h);
  fs::create_directories(at("Users/me/AppData/Local/Temp/installer-just-made"));
  file("Users/me/AppData/Local/Temp/old");

  EXPECT_EQ(clean("user-temp").deleted_files, 2u);
  EXPECT_TRUE(fs::is_directory(at("Users/me/AppData/Local/Temp")));
  EXPECT_FALSE(fs::exists(at("Users/me/AppData/Local/Temp/a")));
  EXPECT_TRUE(fs::exists(at("Users/me/AppData/Local/Temp/young/new")));
  EXPECT_TRUE(fs::is_directory(at("Users/me/AppData/Local/Temp/installer-just-made")));

  file("Users/me/AppData/Local/Microsoft/Windows/Explorer/sub/thumbcache_1.db", 0s);
  EXPECT_EQ(clean("thumbnail-cache").deleted_files, 1u);
  EXPECT_TRUE(fs::is_directory(at("Users/me/AppData/Local/Microsoft/Windows/Explorer/sub")));
}

TEST_F(CleanerTest, FailedDeletionsAreCountedAndWorded) {
  struct Case {
    std::string category;
    std::vector<platform::WinError> failures;
    std::optional<std::string> message;
  };
  const Case cases[] = {
      {"windows-temp", {5}, "1 files need administrator rights. Run Tarnvik Rereva as administrator to clean them."},
      {"windows-temp", {32}, "1 files were in use or protected and were left alone."},
      {"windows-temp", {5, 32}, "2 files were in use or protected and were left alone."},
      {"crash-dumps", {5}, "1 files were in use or protected and were left alone."},
      {"crash-dumps", {}, std::nullopt},
  };
  const std::string folder_of[] = {"Windows/Temp", "Users/me/AppData/Local/CrashDumps"};
  for (const Case& c : cases) {
    const std::string folder = c.category == "windows-temp" ? folder_of[0] : folder_of[1];
    hooked.delete_failures.clear();
    for (std::size_t i = 0; i < c.failures.size(); ++i) {
      file(folder + "/locked" + std::to_string(i));
      hooked.delete_failures["locked" + std::to_string(i)] = c.failures[i];
    }
    file(folder + "/free", 48h, 7);
    const CleanResult r = clean(c.category);
    EXPECT_EQ(r, (CleanResult{c.category, 1, 7, c.failures.size(), c.message})) << c.category << " " << c.failures.size();
    fs::remove_all(at(folder));
    fs::create_directories(at(folder));
  }
}

TEST_F(CleanerTest, FoldersThatAreThereButCannotBeReadAreToldNeverNotFound) {
  struct Case {
    const char* what;
    std::string category;
    std::map<std::string, platform::WinError> folders;  // opening these fails so
    std::map<std::string, platform::WinError> files;    // deleting these fails so
    bool available;
    std::uint64_t scanned;  // files the scan counts
    CleanResult cleaned;
    std::string temp = "Users/me/AppData/Local/Temp";
  };
  const Case cases[] = {
      {"a category folder the system denies", "windows-temp", {{"Windows/Temp", 5}}, {}, true, 0,
       {"windows-temp", 0, 0, 0, "1 folders need administrator rights. Run Tarnvik Rereva as administrator to clean them."}},
      {"a category folder the system denies, in a category that needs no rights", "crash-dumps",
       {{"Users/me/AppData/Local/CrashDumps", 5}}, {}, true, 0,
       {"crash-dumps", 0, 0, 0, "1 folders could not be read and were left alone."}},
      {"a component on the way to a category folder that the system denies", "update-cache",
       {{"Windows/SoftwareDistribution", 5}}, {}, true, 0,
       {"update-cache", 0, 0, 0, "1 folders need administrator rights. Run Tarnvik Rereva as administrator to clean them."}},
      {"a subfolder the system denies", "windows-temp", {{"Windows/Temp/sub", 5}}, {}, true, 1,
       {"windows-temp", 1, 3, 0, "1 folders need administrator rights. Run Tarnvik Rereva as administrator to clean them."}},
      {"a subfolder that cannot be read for another reason", "windows-temp", {{"Windows/Temp/sub", 32}}, {}, true, 1,
       {"windows-temp", 1, 3, 0, "1 folders could not be read and were left alone."}},
      {"a denied subfolder beside a denied file", "windows-temp", {{"Windows/Temp/sub", 5}}, {{"old", 5}}, true, 1,
       {"windows-temp", 0, 0, 1,
        "1 files and 1 folders need administrator rights. Run Tarnvik Rereva as administrator to clean them."}},
      {"a denied subfolder beside a file in use", "windows-temp", {{"Windows/Temp/sub", 5}}, {{"old", 32}}, true, 1,
       {"windows-temp", 0, 0, 1,
        "1 files were in use or protected and 1 folders could not be read; they were left alone."}},
      {"a subfolder gone before it was opened", "windows-temp", {{"Windows/Temp/sub", 2}}, {}, true, 1,
       {"windows-temp", 1, 3, 0, std::nullopt}},
      {"a category folder that is not there", "windows-temp", {{"Windows/Temp", 3}}, {}, false, 0,
       {"windows-temp", 0, 0, 0, "Folder not found on this PC"}},
      {"a folder inside a personal folder that the system denies", "user-temp", {{"Users/me/Documents/stuff", 5}},
       {}, false, 0, {"user-temp", 0, 0, 0, "Folder not found on this PC"}, "Users/me/Documents/stuff"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string folder = c.category == "crash-dumps"    ? "Users/me/AppData/Local/CrashDumps"
                               : c.category == "update-cache" ? "Windows/SoftwareDistribution/Download"
                               : c.category == "user-temp"    ? c.temp
                                                              : "Windows/Temp";
    tp.env.set("TEMP", at(c.temp).string());
    file(folder + "/old");
    file(folder + "/sub/inside");
    hooked.open_failures.clear();
    for (const auto& [f, e] : c.folders) hooked.open_failures[at(f)] = e;
    hooked.delete_failures = c.files;
    const auto scan = scan_cleaner(tp.get());
    const auto entry = std::find_if(scan.begin(), scan.end(), [&](const auto& e) { return e.id == c.category; });
    EXPECT_EQ(entry->available, c.available);
    EXPECT_EQ(entry->files, c.scanned);
    EXPECT_EQ(clean(c.category), c.cleaned);
    EXPECT_EQ(fs::exists(at(folder + "/old")), c.cleaned.deleted_files == 0);
    EXPECT_TRUE(fs::exists(at(folder + "/sub/inside")));
    hooked.open_failures.clear();
    hooked.delete_failures.clear();
    fs::remove_all(at(folder));
  }
}

TEST(CleanerReparsePoints, AFileThatStandsForAnotherIsNeitherCountedNorDeleted) {
  // A cloud file's placeholder: deleting it can delete the file in the cloud.
  testing::MemoryFileTree tree;
  testing::TestPlatform tp(testing::TestPlatform::Parts{.file_tree = &tree});
  tp.env.set("LOCALAPPDATA", "/u/Local");
  tree.add_folder("/u/Local/CrashDumps");
  tree.add_file("/u/Local/CrashDumps/app.dmp", 10);
  tree.add_file("/u/Local/CrashDumps/cloud.dmp", 20, 0, 0x9000001A);

  const auto scan = scan_cleaner(tp.get());
  EXPECT_EQ(scan[5].files, 1u);
  EXPECT_EQ(scan[5].bytes, 10u);
  EXPECT_EQ(clean_categories(tp.get(), std::vector<std::string>{"crash-dumps"}).at(0),
            (CleanResult{"crash-dumps", 1, 10, 0, std::nullopt}));
  EXPECT_EQ(tree.deleted, (std::vector<fs::path>{"/u/Local/CrashDumps/app.dmp"}));
}

// The budgets on virtual time: listing a folder or deleting a file moves the clock, so a
// deadline passes in the middle of a walk.
class CleanerBudgetTest : public ::testing::Test {
 protected:
  CleanerBudgetTest() {
    tp.env.set("TEMP", "/u/Temp");
    tp.env.set("LOCALAPPDATA", "/u/Local");
  }
  // Old files in three folders, one inside the other: each folder is reached only once
  // the one above it is done.
  void junk(const fs::path& folder) {
    tree.add_file(folder / "old1", 10);
    tree.add_file(folder / "old2", 20);
    tree.add_folder(folder / "later");
    tree.add_file(folder / "later" / "old3", 40);
    tree.add_folder(folder / "later" / "deeper");
    tree.add_file(folder / "later" / "deeper" / "old4", 80);
  }
  testing::MemoryFileTree tree;
  testing::TestPlatform tp{testing::TestPlatform::Parts{.file_tree = &tree}};
};

TEST_F(CleanerBudgetTest, EachCategorysScanStopsAfterTwentyFiveSecondsOfItsOwnAndSaysSo) {
  junk("/u/Temp");
  tree.add_folder("/u/Local/CrashDumps");
  junk("/u/Local/CrashDumps");
  struct Case {
    const char* what;
    std::chrono::nanoseconds per_listing;  // the deepest folder is reached after two listings
    std::uint64_t files, bytes;
    bool truncated;
  };
  const Case cases[] = {
      {"the deepest folder reached as the budget ends", 12'500ms, 4, 150, false},
      {"the deepest folder reached just after", 12'500ms + 1ns, 3, 70, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    tree.on_list = [&](const fs::path&) { tp.time.advance(c.per_listing); };
    const auto scan = scan_cleaner(tp.get());
    // The crash dumps are scanned after the temp folder has used up its time.
    for (const CleanerScanEntry& e : {scan[0], scan[5]}) {
      EXPECT_EQ(std::tuple(e.files, e.bytes, e.truncated), std::tuple(c.files, c.bytes, c.truncated)) << e.id;
    }
  }
}

TEST_F(CleanerBudgetTest, ACleanDeletesNothingItMeetsAfterFiftySecondsAndCountsOnlyWhatItDeleted) {
  junk("/u/Temp");
  struct Case {
    const char* what;
    std::chrono::nanoseconds per_deletion;  // the second folder is reached after two deletions
    std::vector<fs::path> deleted;
    std::uint64_t freed;
  };
  // Nothing is deleted once the budget has passed, whether the walk is about to list a
  // folder or in the middle of deleting one's files; the deepest folder, reached at 75 s
  // at the soonest, never is.
  const Case cases[] = {
      {"the second folder reached as the budget ends", 25s, {"/u/Temp/old1", "/u/Temp/old2", "/u/Temp/later/old3"},
       70},
      {"the second folder reached just after", 25s + 1ns, {"/u/Temp/old1", "/u/Temp/old2"}, 30},
      {"a folder's second file reached as the budget ends", 50s, {"/u/Temp/old1", "/u/Temp/old2"}, 30},
      {"a folder's second file reached just after", 50s + 1ns, {"/u/Temp/old1"}, 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    tree.deleted.clear();
    tree.on_delete = [&](const fs::path&) { tp.time.advance(c.per_deletion); };
    const CleanResult r = clean_categories(tp.get(), std::vector<std::string>{"user-temp"}).at(0);
    EXPECT_EQ(tree.deleted, c.deleted);
    EXPECT_EQ(r, (CleanResult{"user-temp", c.deleted.size(), c.freed, 0, std::nullopt}));
  }
}

class AgentCleanTest : public CleanerTest {
 protected:
  Result<std::vector<CleanResult>> ask(std::vector<std::string> ids) {
    return agent::agent_clean(tp.get(), agent::CleanBody{std::move(ids)}, lock, "example.com");
  }
  consent::PromptLock lock;
};

TEST_F(AgentCleanTest, NothingToCleanOrAnOpenPromptAnswersAtOnceWithoutABox) {
  EXPECT_EQ(ask({}).error(), "Pick at least one category to clean");
  EXPECT_EQ(ask({"bogus", "USER-TEMP"}).error(), "Pick at least one category to clean");
  {
    const auto held = lock.try_take();
    EXPECT_EQ(ask({"user-temp"}).error(), consent::kPromptBusy);
  }
  EXPECT_EQ(agent::agent_clean(tp.get(), fail("Invalid request: bad"), lock, "x").error(), "Invalid request: bad");
  EXPECT_TRUE(tp.boxes.shown().empty());
}

TEST_F(AgentCleanTest, TheBoxNamesEachCategoryOnceWithItsSizeAndNoDeletesNothing) {
  file("Users/me/AppData/Local/Temp/big", 48h, 1'572'864);
  file("Users/me/AppData/Local/CrashDumps/app.dmp", 0s, 10);
  tp.boxes.answer(platform::box::no);
  EXPECT_EQ(ask({"crash-dumps", "user-temp", "nope", "user-temp"}).error(), "Cancelled");
  ASSERT_EQ(tp.boxes.shown().size(), 1u);
  EXPECT_EQ(tp.boxes.shown()[0].text,
            "Delete these junk files for example.com?\n\nUser temporary files (1.5 MB)\nApp crash dumps (0.0 MB)\n\n"
            "Only temp and cache files are removed. Personal files, browser profiles and saved accounts are never "
            "touched. Files in use are skipped.");
  EXPECT_TRUE(fs::exists(at("Users/me/AppData/Local/Temp/big")));

  tp.boxes.answer(platform::box::yes);
  const auto done = ask({"user-temp", "nope", "user-temp"});
  ASSERT_TRUE(done);
  EXPECT_EQ(*done, (std::vector<CleanResult>{{"user-temp", 1, 1'572'864, 0, std::nullopt},
                                             {"user-temp", 0, 0, 0, std::nullopt}}));
  EXPECT_EQ(json::to_compact(*done),
            R"([{"id":"user-temp","deletedFiles":1,"freedBytes":1572864,"skippedFiles":0,"message":null},)"
            R"({"id":"user-temp","deletedFiles":0,"freedBytes":0,"skippedFiles":0,"message":null}])");
}

TEST_F(AgentCleanTest, AtMostSixteenIdsAreAccepted) {
  std::vector<std::string> ids(16, "crash-dumps");
  ids.insert(ids.end(), {"user-temp", "user-temp", "shader-cache", "error-reports"});
  tp.boxes.answer(platform::box::yes);
  const auto done = ask(ids);
  ASSERT_TRUE(done);
  EXPECT_EQ(done->size(), 16u);
  EXPECT_EQ(tp.boxes.shown()[0].text.find("User temporary"), std::string::npos);
}

}  // namespace
}  // namespace tt::tools
