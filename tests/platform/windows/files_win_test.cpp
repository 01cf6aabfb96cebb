// The data folder's files through Win32 as two copies of the program meet in them: a save
// replacing a file that is being read, two saves of one file at once, setting aside only
// what was judged, and a lock held only on the file at the lock's name.

#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <iostream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "files_win.hpp"
#include "platform/windows/saves_content.hpp"
#include "support/child_process.hpp"
#include "support/temp_dir.hpp"
#include "support/test_helper_path.hpp"
#include "support/wine.hpp"

namespace tt::platform::windows {
namespace {

using testing::saves_content;
using std::filesystem::path;

// The bytes read, or what the read met instead, for comparing and for messages.
std::string read_text(const SysResult<std::variant<std::string, NotOwn>>& read) {
  if (!read) return "<error " + std::to_string(read.error()) + ">";
  if (std::holds_alternative<NotOwn>(*read)) return "<not own>";
  return std::get<std::string>(*read);
}

std::string content_of(const path& file) { return Win32FileSystem().read_file(file).value_or("<unreadable>"); }

// Which save's content `got` is, whole: its word; else a short account of what it is.
std::string named(const std::string& got) {
  for (const std::string_view word : {"old", "new", "a", "b"}) {
    if (got == saves_content(word)) return std::string(word);
  }
  return got.size() <= 40 ? got : got.substr(0, 40) + "... (" + std::to_string(got.size()) + " bytes)";
}

// The error of a call, 0 when it did what was asked.
WinError error_of(const SysResult<void>& result) { return result ? err::success : result.error(); }

bool is_there(const path& name) { return ::GetFileAttributesW(name.c_str()) != INVALID_FILE_ATTRIBUTES; }
bool is_folder(const path& name) {
  const DWORD attributes = ::GetFileAttributesW(name.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

path with_suffix(path name, std::string_view suffix) {
  name += std::string(suffix);
  return name;
}

// Makes `link` a symbolic link to `target`; false when this system makes none (Wine's
// answers that it made one and makes nothing).
bool make_symlink(const path& link, const path& target) {
  return ::CreateSymbolicLinkW(link.c_str(), target.c_str(), SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE) &&
         ::GetFileAttributesW(link.c_str()) != INVALID_FILE_ATTRIBUTES;
}

TEST(Win32Saves, ALinkAtTheTemporaryNameIsNeverFollowed) {
  testing::TempDir dir;
  Win32FileSystem files;
  const path file = dir.path() / "backup.json";
  const path theirs = dir.path() / "theirs.json";
  const path nowhere = dir.path() / "nowhere.json";
  ASSERT_TRUE(files.write_file(theirs, "theirs"));
  for (const path& target : {theirs, nowhere}) {
    SCOPED_TRACE(target.string());
    if (!make_symlink(temporary_sibling(file), target)) {
      GTEST_SKIP() << "this system makes no symbolic link here (Wine says it made one and makes nothing)";
    }
    const auto saved = files.save_file(file, "new");
    ASSERT_TRUE(saved) << saved.error().error;
    EXPECT_EQ(content_of(file), "new");
    EXPECT_FALSE(is_there(temporary_sibling(file)));
  }
  EXPECT_EQ(content_of(theirs), "theirs");
  EXPECT_FALSE(is_there(nowhere));
}

// Reads the file as status does until `done`, and keeps the reads that were not one of
// the saves whole, or found the file not the program's own.
struct Reader {
  Win32FileSystem files;
  int reads = 0;
  std::vector<std::string> wrong;

  void read_until(const std::atomic<bool>& done, const path& file) {
    while (!done) {
      const std::string got = named(read_text(files.read_own_file(file)));
      ++reads;
      if (got != "a" && got != "b") wrong.push_back(got);
    }
  }
};

// Two threads saving one file at once, while a third reads it as status does: no save
// fails for the other or for the reader, and every read finds one save whole and the
// program's own.
TEST(Win32Saves, AReaderBesideTwoThreadsSavingAtOnceAlwaysFindsOneSaveWhole) {
  testing::TempDir dir;
  const path file = dir.path() / "protected-apps.json";
  Win32FileSystem files;
  ASSERT_TRUE(files.save_file(file, saves_content("a")));
  constexpr int kSaves = 150;
  std::atomic<int> failed{0};
  std::atomic<WinError> first_failure{0};
  std::atomic<bool> done{false};
  Reader reader;
  std::thread reading([&] { reader.read_until(done, file); });
  std::vector<std::thread> savers;
  for (const std::string& content : {saves_content("a"), saves_content("b")}) {
    savers.emplace_back([&, content] {
      for (int i = 0; i < kSaves; ++i) {
        if (auto saved = files.save_file(file, content); !saved && failed++ == 0) {
          first_failure = saved.error().error;
        }
      }
    });
  }
  for (std::thread& t : savers) t.join();
  done = true;
  reading.join();
  EXPECT_EQ(failed, 0) << "of " << 2 * kSaves << " saves, the first with error " << first_failure;
  EXPECT_TRUE(reader.wrong.empty()) << reader.wrong.size() << " of " << reader.reads << " reads, first "
                                    << reader.wrong.front();
  const std::string last = named(content_of(file));
  EXPECT_TRUE(last == "a" || last == "b") << last;
  EXPECT_FALSE(is_there(temporary_sibling(file)));
}

// The same with two copies of the program saving, and this one reading.
TEST(Win32Saves, AReaderBesideTwoCopiesSavingAtOnceAlwaysFindsOneSaveWhole) {
  testing::TempDir dir;
  const path file = dir.path() / "protected-apps.json";
  ASSERT_TRUE(Win32FileSystem().save_file(file, saves_content("a")));
  const path helper = testing::test_program_path("tt_win_files_helper");
  std::atomic<bool> done{false};
  Reader reader;
  std::thread reading([&] { reader.read_until(done, file); });
  std::vector<std::optional<std::string>> ends;
  {
    testing::ChildProcess a(helper, {file.string(), "a", "100"});
    testing::ChildProcess b(helper, {file.string(), "b", "100"});
    ASSERT_TRUE(a.started() && b.started());
    for (testing::ChildProcess* copy : {&a, &b}) {
      ends.push_back(copy->wait_for_line_starting("done ", std::chrono::seconds(120)));
    }
  }
  done = true;
  reading.join();
  for (const auto& end : ends) EXPECT_EQ(end.value_or("no end"), "done 0");
  EXPECT_TRUE(reader.wrong.empty()) << reader.wrong.size() << " of " << reader.reads << " reads, first "
                                    << reader.wrong.front();
  const std::string last = named(content_of(file));
  EXPECT_TRUE(last == "a" || last == "b") << last;
}

// Another copy saves the file while this one holds it open, as status does, between
// opening it and judging it. Where the system replaces an open file, the save is done at
// once, and the reader, whose file has lost its name, reads the new file by its name;
// where it cannot (Wine), the save waits until the reader has read the old file whole.
// Either way the save goes through and the file is never taken for someone else's.
TEST(Win32Saves, AReaderHoldingTheFileNeitherFailsTheSaveNorFindsTheFileNotOwn) {
  testing::TempDir dir;
  const path file = dir.path() / "backup.json";
  ASSERT_TRUE(Win32FileSystem().save_file(file, saves_content("old")));
  std::optional<testing::ChildProcess> saver;
  std::string first;
  int opened = 0;
  Win32FileSystem reader({.before_judging = [&](const path&) {
    if (opened++ > 0) return;
    saver.emplace(testing::test_program_path("tt_win_files_helper"), std::vector<std::string>{file.string(), "new", "1"});
    first = saver->wait_for_one_of({"refused", "saved"}).value_or("no word");
  }});
  const std::string read = named(read_text(reader.read_own_file(file)));
  ASSERT_TRUE(saver && saver->started());
  EXPECT_EQ(saver->wait_for_line_starting("done ").value_or("no end"), "done 0");
  if (first == "saved") {
    EXPECT_EQ(read, "new");
    EXPECT_EQ(opened, 2) << "the name opened again";
  } else {
    EXPECT_EQ(first, "refused");
    std::cout << "this system cannot replace a file that is open: the save waited for the reader\n";
    EXPECT_EQ(read, "old");
    EXPECT_EQ(opened, 1);
  }
  EXPECT_EQ(named(content_of(file)), "new");
}

// What stands at a name of the data folder and is not the program's own, planted, and
// how the program finds it: each way gives it back held as it was judged.
struct Planted {
  std::string_view what;
  bool folder;
  std::function<void(const path&)> plant;
  std::function<SysResult<std::optional<NotOwn>>(Win32FileSystem&, const path&)> judge;
};

void plant_folder(const path& name) {
  ASSERT_TRUE(::CreateDirectoryW(name.c_str(), nullptr));
  ASSERT_TRUE(Win32FileSystem().write_file(name / "inside", "theirs"));
}

std::vector<Planted> planted_things() {
  const auto as_found = [](auto&& got) -> SysResult<std::optional<NotOwn>> {
    if (!got) return std::unexpected(got.error());
    if (auto* found = std::get_if<NotOwn>(&*got)) return std::optional<NotOwn>(std::move(*found));
    return std::optional<NotOwn>();
  };
  return {
      {"a folder where status reads the backup", true, plant_folder,
       [=](Win32FileSystem& files, const path& name) { return as_found(files.read_own_file(name)); }},
      {"a folder where a change locks the backup", true, plant_folder,
       [=](Win32FileSystem& files, const path& name) { return as_found(files.lock_own_file(name)); }},
      {"a file where the data folder should be", false,
       [](const path& name) { ASSERT_TRUE(Win32FileSystem().write_file(name, "theirs")); },
       [](Win32FileSystem& files, const path& name) { return files.own_folder(name, FolderUse::data, false); }},
  };
}

// Set aside, what was judged moves, and only that: once another copy has moved it and
// something else has its name, nothing is moved; a name that is taken is never replaced.
TEST(Win32SetAside, MovesOnlyTheVeryThingThatWasJudged) {
  for (const Planted& planted : planted_things()) {
    SCOPED_TRACE(planted.what);
    testing::TempDir dir;
    Win32FileSystem files;
    const path name = dir.path() / "backup.json";
    const path aside = with_suffix(name, ".set-aside-1");
    planted.plant(name);
    auto found = planted.judge(files, name);
    ASSERT_TRUE(found) << found.error();
    ASSERT_TRUE(found->has_value());
    const FoundEntry& entry = *(*found)->entry;

    ASSERT_TRUE(files.write_file(aside, "taken"));
    EXPECT_EQ(error_of(files.set_aside(entry, aside)), err::already_exists);
    EXPECT_EQ(content_of(aside), "taken");
    ASSERT_TRUE(::DeleteFileW(aside.c_str()));

    // Another copy moves it first, and the program's own file is saved at its name.
    const path moved = with_suffix(name, ".set-aside-by-another-copy");
    ASSERT_TRUE(::MoveFileExW(name.c_str(), moved.c_str(), 0));
    ASSERT_TRUE(files.save_file(name, "own"));
    EXPECT_EQ(error_of(files.set_aside(entry, aside)), err::file_not_found);
    EXPECT_EQ(content_of(name), "own");
    EXPECT_FALSE(is_there(aside));
    EXPECT_TRUE(is_there(moved));

    // Found again where it was, it is what moves.
    ASSERT_TRUE(::DeleteFileW(name.c_str()));
    ASSERT_TRUE(::MoveFileExW(moved.c_str(), name.c_str(), 0));
    ASSERT_TRUE(files.set_aside(entry, aside));
    EXPECT_FALSE(is_there(name));
    EXPECT_TRUE(is_there(aside));
    EXPECT_EQ(is_folder(aside), planted.folder);
  }
}

// Whether another handle could take the file's lock now.
bool lock_is_free(const path& file) {
  Handle other(::CreateFileW(file.c_str(), GENERIC_READ | GENERIC_WRITE, kShareAll, nullptr, OPEN_EXISTING,
                             FILE_ATTRIBUTE_NORMAL, nullptr));
  OVERLAPPED whole{};
  return other.valid() && ::LockFileEx(other.get(), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &whole);
}

// Once the lock file is open to be locked, no other copy can move it away, nor remove it.
TEST(Win32Locks, ALockFileOpenToBeLockedCannotBeMovedAway) {
  testing::TempDir dir;
  const path lock_file = dir.path() / "backup.json.lock";
  std::optional<WinError> moving, removing;
  Win32FileSystem files({.before_locking = [&](const path& name) {
    moving = ::MoveFileExW(name.c_str(), with_suffix(name, ".moved").c_str(), 0) ? 0 : ::GetLastError();
    removing = ::DeleteFileW(name.c_str()) ? 0 : ::GetLastError();
  }});
  const auto lock = files.lock_own_file(lock_file);
  ASSERT_TRUE(lock) << lock.error();
  ASSERT_TRUE(std::holds_alternative<std::unique_ptr<FileLock>>(*lock));
  EXPECT_EQ(moving, err::sharing_violation);
  EXPECT_EQ(removing, err::sharing_violation);
  EXPECT_FALSE(lock_is_free(lock_file));
}

// Another copy moves the data folder away (setting it aside) after this one opened the
// lock file in it and before it locked it: a lock on the moved file would keep no one
// out, so the file at the lock's name is locked instead.
TEST(Win32Locks, ALockIsTakenAgainWhenItsFileWasMovedBeforeItWasLocked) {
  testing::TempDir dir;
  const path folder = dir.path() / "TarnvikTweaks";
  const path moved = with_suffix(folder, ".set-aside-1");
  ASSERT_TRUE(::CreateDirectoryW(folder.c_str(), nullptr));
  const path lock_file = folder / "backup.json.lock";
  int opened = 0;
  std::optional<WinError> refused;
  Win32FileSystem files({.before_locking = [&](const path&) {
    if (opened++ > 0) return;
    if (!::MoveFileExW(folder.c_str(), moved.c_str(), 0)) {
      refused = ::GetLastError();
      return;
    }
    EXPECT_TRUE(::CreateDirectoryW(folder.c_str(), nullptr));
  }});
  const auto lock = files.lock_own_file(lock_file);
  ASSERT_TRUE(lock) << lock.error();
  ASSERT_TRUE(std::holds_alternative<std::unique_ptr<FileLock>>(*lock));
  if (refused) {
    GTEST_SKIP() << "this system moves no folder while a file in it is open (error " << *refused << ")";
  }
  EXPECT_EQ(opened, 2);
  EXPECT_TRUE(is_there(lock_file));
  EXPECT_FALSE(lock_is_free(lock_file));
  EXPECT_TRUE(lock_is_free(moved / "backup.json.lock"));
}

}  // namespace
}  // namespace tt::platform::windows
