// The crash-safe writer and the backup file's load and save, over a file system that
// records every change and fails on demand; and which backup entries a tweak may put back.

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <functional>
#include <future>

#include "support/memory_files.hpp"
#include "tt/platform/system_errors.hpp"
#include "tt/text/paths.hpp"
#include "tt/tweaks/backup.hpp"
#include "tt/tweaks/plan.hpp"

namespace tt::tweaks {
namespace {

using Fs = testing::MemoryFileSystem;
const testing::NumberedRandom random;

const std::filesystem::path kFile = "/pd/TarnvikTweaks/backup.json";
const std::filesystem::path kTemp = "/pd/TarnvikTweaks/backup.json.tmp";

TEST(BackupFile, SaveAndLoadFailuresNameTheirStepAndTheSystemsReason) {
  const platform::WindowsErrorTexts errors;
  Backup backup;
  backup.next_seq = 3;
  struct Case {
    Fs::Op op;
    std::filesystem::path at;
    std::string message;
  };
  const std::string file = text::path_to_utf8(kFile);
  const Case saves[] = {
      {Fs::Op::mkdir, kFile.parent_path(), "Couldn't create backup folder: Access is denied. (os error 5)"},
      {Fs::Op::write, kTemp, "Couldn't write backup: " + file + ": Access is denied. (os error 5)"},
      {Fs::Op::replace, kFile, "Couldn't save backup: " + file + ": Access is denied. (os error 5)"},
  };
  for (const Case& c : saves) {
    SCOPED_TRACE(c.message);
    Fs fs;
    fs.fail(c.op, c.at, 5);
    const auto saved = save_backup(fs, random, errors, backup, kFile);
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error(), c.message);
    EXPECT_EQ(fs.get(kTemp), std::nullopt);
    EXPECT_EQ(fs.get(kFile), std::nullopt);
  }

  const Case loads[] = {
      {Fs::Op::read, kFile,
       "Couldn't read backup file: " + text::path_to_utf8(kFile) + ": Access is denied. (os error 5)"},
      {Fs::Op::protect, kFile.parent_path(),
       "Couldn't protect the backup folder: " + text::path_to_utf8(kFile.parent_path()) +
           ": Access is denied. (os error 5)"},
  };
  for (const Case& c : loads) {
    SCOPED_TRACE(c.message);
    Fs fs;
    fs.put(kFile, "{}");
    fs.fail(c.op, c.at, 5);
    fs.fail(Fs::Op::rename, kFile.parent_path(), 5);  // nor can the folder be moved out of the way
    const auto loaded = load_backup(fs, random, errors, kFile);
    ASSERT_FALSE(loaded);
    EXPECT_EQ(loaded.error(), c.message);
    EXPECT_EQ(fs.get(kFile), "{}");
  }
}

// The data folder is created locked down (only administrators and the system may
// change it), and an existing one is locked down before the file in it is read. A
// missing folder is not created by reading.
TEST(BackupFile, TheFolderIsLockedDownBeforeReadingAndCreatedLockedDownForSaving) {
  const platform::WindowsErrorTexts errors;
  Fs fs;
  auto nothing = load_backup(fs, random, errors, kFile);
  ASSERT_TRUE(nothing);
  EXPECT_TRUE(nothing->tweaks.empty());
  EXPECT_EQ(fs.log(), std::vector<std::string>{});

  ASSERT_TRUE(save_backup(fs, random, errors, Backup{}, kFile));
  EXPECT_EQ(fs.log().front(), "mkdir protected TarnvikTweaks");

  Fs taken;
  taken.plant_folder(kFile.parent_path());  // made by someone else, holding a file of the program's
  taken.put(kFile, R"({"nextSeq":4})");
  auto loaded = load_backup(taken, random, errors, kFile);
  ASSERT_TRUE(loaded) << loaded.error();
  EXPECT_EQ(loaded->next_seq, 4u);
  EXPECT_EQ(taken.log(), std::vector<std::string>{"protect TarnvikTweaks"});
}

// Whether the lock is held, tried from a thread of its own (a thread that may hold a
// mutex must not try it itself).
bool is_held(std::mutex& lock) {
  return std::async(std::launch::async, [&] {
           if (!lock.try_lock()) return true;
           lock.unlock();
           return false;
         }).get();
}

// The lock beside the backup is a file of the data folder like the backup itself: it is
// taken in a folder of the program's own, and one the program did not make is set aside
// rather than locked (its maker might hold it for ever). A backup the program did not
// write fails the one load that sets it aside, saying so, and is none after that.
TEST(BackupLock, IsTakenInTheProgramsOwnFolderBeforeTheBackupIsLoaded) {
  const platform::WindowsErrorTexts errors;
  const std::filesystem::path lock = backup_lock_path(kFile);
  ASSERT_EQ(lock, std::filesystem::path("/pd/TarnvikTweaks/backup.json.lock"));
  const std::string set_aside = text::path_to_utf8(kFile) + " was not made by Tarnvik Rereva, so it was set aside "
                                "unread as " + text::path_to_utf8(kFile) + ".set-aside-1, and nothing was changed. "
                                "Try again to go on without it.";
  struct Case {
    std::string_view what;
    std::function<void(Fs&)> make;
    IfMissing if_no_folder;
    std::string outcome;  // "locked <nextSeq>", "empty" (no lock), or the failure
    std::vector<std::string> log;
  };
  const Case cases[] = {
      {"no data folder, to read", [](Fs&) {}, IfMissing::leave, "empty", {}},
      {"no data folder, to change", [](Fs&) {}, IfMissing::create, "locked 0",
       {"mkdir protected TarnvikTweaks", "lock backup.json.lock"}},
      {"the program's backup", [](Fs& fs) { fs.put(kFile, R"({"nextSeq":7})"); }, IfMissing::leave, "locked 7",
       {"lock backup.json.lock"}},
      {"a lock file someone else made",
       [&](Fs& fs) {
         fs.put(kFile, R"({"nextSeq":7})");
         fs.put_foreign(lock, "");
       },
       IfMissing::leave, "locked 7", {"rename backup.json.lock -> backup.json.lock.set-aside-1", "lock backup.json.lock"}},
      {"a lock file someone else made that cannot be moved",
       [&](Fs& fs) {
         fs.put_foreign(lock, "");
         fs.fail(Fs::Op::rename, lock, platform::err::sharing_violation);
       },
       IfMissing::create,
       "Couldn't lock the backup file: " + text::path_to_utf8(lock) +
           ": The process cannot access the file because it is being used by another process. (os error 32)",
       {"mkdir protected TarnvikTweaks"}},
      {"a backup someone else wrote", [](Fs& fs) { fs.put_foreign(kFile, R"({"nextSeq":9})"); }, IfMissing::leave,
       set_aside, {"lock backup.json.lock", "rename backup.json -> backup.json.set-aside-1"}},
      {"a link where the data folder should be",
       [](Fs& fs) {
         fs.put(kFile, R"({"nextSeq":9})");
         fs.fail(Fs::Op::mkdir, kFile.parent_path(), platform::err::directory_expected, 1);
       },
       IfMissing::create,
       text::path_to_utf8(kFile.parent_path()) + " was not made by Tarnvik Rereva, so it was set aside unread as " +
           text::path_to_utf8(kFile.parent_path()) + ".set-aside-1, and nothing was changed. Try again to go on "
           "without it.",
       {"rename TarnvikTweaks -> TarnvikTweaks.set-aside-1", "mkdir protected TarnvikTweaks"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Fs fs;
    c.make(fs);
    BackupStore store(kFile);
    auto held = lock_backup(fs, random, errors, store, c.if_no_folder);
    if (held) {
      EXPECT_TRUE(is_held(store.lock));  // this process's lock is held too
      EXPECT_EQ(held->across_processes ? fmt::format("locked {}", held->backup.next_seq) : std::string("empty"),
                c.outcome);
    } else {
      EXPECT_EQ(held.error(), c.outcome);
    }
    EXPECT_EQ(fs.log(), c.log);
  }

  // Once set aside, a backup someone else wrote is no backup at all.
  Fs fs;
  fs.put_foreign(kFile, R"({"nextSeq":9})");
  BackupStore store(kFile);
  EXPECT_FALSE(lock_backup(fs, random, errors, store, IfMissing::leave));
  const auto again = lock_backup(fs, random, errors, store, IfMissing::leave);
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(again->backup.next_seq, 0u);
  EXPECT_EQ(fs.get(text::path_from_utf8(text::path_to_utf8(kFile) + ".set-aside-1")), R"({"nextSeq":9})");
}

TEST(OpsReach, OnlyTargetsTheTweaksOwnOperationsCanPlan) {
  const std::vector<Op> ops = {
      RegOp{Hive::hklm, "SYSTEM\\CurrentControlSet\\Enum\\USB\\*\\*\\Device Parameters", "SelectiveSuspendEnabled",
            Value(0u), false, {}},
      RegOp{Hive::hkcu, "Control Panel\\Mouse", "MouseSpeed", Value(std::string("0")), false, {}},
      PowerOp{"238c9fa8-0aad-41ed-83f4-97be242c8f20", "29f6c1db-86da-48c5-9fdb-f2b67b1f44da", 0, true},
      PowerOp{"2a737441-1930-4402-8d77-b2bebba308a3", "48e6b7a6-50f5-4782-a5d4-53bb8f07e226", 0, false},
      ScriptOp{"hags", "probe", "apply", "undo", "on", {"off"}},
  };
  struct Case {
    Target target;
    bool reached;
  };
  const Case cases[] = {
      {RegTarget{Hive::hklm, "SYSTEM\\CurrentControlSet\\Enum\\USB\\VID_046D&PID_C08B\\5&1\\Device Parameters",
                 "SelectiveSuspendEnabled"},
       true},
      {RegTarget{Hive::hklm, "system\\currentcontrolset\\enum\\usb\\a\\b\\device parameters", "selectivesuspendenabled"},
       true},  // Windows ignores case in key and value names
      {RegTarget{Hive::hklm, "SYSTEM\\CurrentControlSet\\Enum\\USB\\a\\Device Parameters", "SelectiveSuspendEnabled"},
       false},  // one "*" short
      {RegTarget{Hive::hklm, "SYSTEM\\CurrentControlSet\\Enum\\USB\\a\\b\\c\\Device Parameters",
                 "SelectiveSuspendEnabled"},
       false},  // one key too deep
      {RegTarget{Hive::hklm, "SYSTEM\\CurrentControlSet\\Enum\\USB\\\\b\\Device Parameters", "SelectiveSuspendEnabled"},
       false},  // "*" stands for a name, never for nothing
      {RegTarget{Hive::hklm, "SYSTEM\\CurrentControlSet\\Enum\\USB\\a\\b\\Device Parameters", "Start"}, false},
      {RegTarget{Hive::hklm, "Control Panel\\Mouse", "MouseSpeed"}, false},  // the other hive
      {RegTarget{Hive::hkcu, "Control Panel\\Mouse", "MouseSpeed"}, true},
      {RegTarget{Hive::hklm, "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run", "evil"}, false},
      {PowerTarget{"238c9fa8-0aad-41ed-83f4-97be242c8f20", "29f6c1db-86da-48c5-9fdb-f2b67b1f44da", true}, true},
      {PowerTarget{"238c9fa8-0aad-41ed-83f4-97be242c8f20", "29f6c1db-86da-48c5-9fdb-f2b67b1f44da", false},
       false},  // AC only: its battery index is never written
      {PowerTarget{"2A737441-1930-4402-8D77-B2BEBBA308A3", "48E6B7A6-50F5-4782-A5D4-53BB8F07E226", false}, true},
      {PowerTarget{"2a737441-1930-4402-8d77-b2bebba308a3", "29f6c1db-86da-48c5-9fdb-f2b67b1f44da", true}, false},
      {ScriptTarget{"hags"}, true},
      {ScriptTarget{"other"}, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ops_reach(ops, c.target), c.reached) << display_target(c.target);
  }
}

}  // namespace
}  // namespace tt::tweaks
