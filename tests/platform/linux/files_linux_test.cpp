// The data folder on the real Linux file system: the folder is its user's alone (0700),
// so are the files written into it (0600), an open folder found there is taken back, and
// a link where the folder should be is refused. Only files of the program's own are read
// or locked there.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <fmt/format.h>

#include <fstream>
#include <future>
#include <functional>
#include <iostream>

#include "fd.hpp"
#include "files_linux.hpp"
#include "support/file_locks.hpp"
#include "support/temp_dir.hpp"
#include "support/test_platform.hpp"
#include "support/tree_files.hpp"
#include "tt/agent/agent.hpp"

namespace tt::platform::linux_backend {
namespace {

// The permission bits in octal, "700"; empty when there is nothing at the path.
std::string mode_of(const std::filesystem::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return {};
  return fmt::format("{:o}", st.st_mode & 07777);
}

void make_folder(const std::filesystem::path& path, unsigned mode) {
  std::filesystem::create_directories(path);
  ::chmod(path.c_str(), mode);  // whatever the umask left
}

class PrivateDataFolder : public ::testing::Test {
 protected:
  testing::TempDir dir;
  PosixFileSystem files;
  const std::filesystem::path folder = dir.path() / "ProgramData" / "TarnvikTweaks";
};

TEST_F(PrivateDataFolder, ANewFolderAndTheFilesWrittenIntoItAreTheUsersAlone) {
  ASSERT_TRUE(files.create_protected_directories(folder));
  EXPECT_EQ(mode_of(folder), "700");
  ASSERT_TRUE(files.save_file(folder / "agent-pairings.json", "[]"));
  EXPECT_EQ(mode_of(folder / "agent-pairings.json"), "600");

  // A file an earlier version left readable by everyone is replaced by a private one.
  std::ofstream(folder / "backup.json") << "{}";
  ::chmod((folder / "backup.json").c_str(), 0644);
  ASSERT_TRUE(files.save_file(folder / "backup.json", "{\"nextSeq\":1}"));
  EXPECT_EQ(mode_of(folder / "backup.json"), "600");
}

TEST_F(PrivateDataFolder, AnOpenFolderIsTakenBack) {
  make_folder(folder, 0755);
  ASSERT_TRUE(files.create_protected_directories(folder));
  EXPECT_EQ(mode_of(folder), "700");

  ::chmod(folder.c_str(), 0777);
  ASSERT_TRUE(files.protect_existing_directory(folder));
  EXPECT_EQ(mode_of(folder), "700");

  // Before reading, a missing folder is nothing to protect and stays missing.
  EXPECT_TRUE(files.protect_existing_directory(dir.path() / "absent"));
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "absent"));
}

TEST_F(PrivateDataFolder, ALinkOrAFileWhereTheFolderShouldBeIsRefused) {
  const auto elsewhere = dir.path() / "elsewhere";
  make_folder(elsewhere, 0755);
  std::filesystem::create_directories(folder.parent_path());
  std::filesystem::create_directory_symlink(elsewhere, folder);
  EXPECT_EQ(files.create_protected_directories(folder).error(), err::directory_expected);
  EXPECT_EQ(files.protect_existing_directory(folder).error(), err::directory_expected);
  EXPECT_EQ(mode_of(elsewhere), "755");  // the folder behind the link is left alone

  const auto plain = dir.path() / "plain";
  std::ofstream(plain) << "x";
  EXPECT_EQ(files.create_protected_directories(plain).error(), err::directory_expected);
  EXPECT_EQ(files.protect_existing_directory(plain).error(), err::directory_expected);
}

// Pairing saves through the same folder: what it writes is private, and a link is
// refused with a message that says so.
TEST(PrivatePairings, ThePairingsFileIsPrivateAndALinkedDataFolderIsRefused) {
  const std::string_view site = "https://site.test";
  auto pair = [&](testing::TestPlatform& tp) {
    tp.boxes.answer(box::yes);
    agent::AgentState state(tp.platform, {std::string(site)}, tp.data_dir() / "agent-pairings.json", nullptr, {}, 47999,
                            agent::agent_routes());
    return agent::pair_origin(state, site);
  };

  {
    testing::TestPlatform tp;
    make_folder(tp.data_dir(), 0755);  // made by an earlier version
    const agent::AgentReply reply = pair(tp);
    EXPECT_EQ(reply.status, 200) << reply.body;
    EXPECT_EQ(mode_of(tp.data_dir()), "700");
    EXPECT_EQ(mode_of(tp.data_dir() / "agent-pairings.json"), "600");
  }
  {
    testing::TestPlatform tp;
    const auto elsewhere = tp.dir.path() / "elsewhere";
    make_folder(elsewhere, 0755);
    std::filesystem::create_directory_symlink(elsewhere, tp.data_dir());
    const agent::AgentReply reply = pair(tp);
    EXPECT_EQ(reply.status, 500);
    EXPECT_EQ(reply.body, R"j({"error":"Couldn't save the pairing: The directory name is invalid. (os error 267)"})j");
    EXPECT_TRUE(std::filesystem::is_empty(elsewhere));
  }
}

}  // namespace
}  // namespace tt::platform::linux_backend

namespace tt::platform::linux_backend {
namespace {

constexpr uid_t kNobody = 65534;

// Only root may give a file to another user.
bool can_give_files_away() { return ::geteuid() == 0; }

class OwnFiles : public ::testing::Test {
 protected:
  testing::TempDir dir;
  PosixFileSystem files;
  const std::filesystem::path file = dir.path() / "backup.json";

  void write(const std::filesystem::path& path, std::string_view bytes, mode_t mode) {
    std::ofstream(path) << bytes;
    ::chmod(path.c_str(), mode);
  }
  // A Unix socket bound at the path, closed again: the socket file stays.
  static void bind_socket(const std::filesystem::path& path) {
    Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    ASSERT_GE(fd.get(), 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    ASSERT_LT(path.native().size(), sizeof address.sun_path);
    std::copy(path.native().begin(), path.native().end(), address.sun_path);
    ASSERT_EQ(::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  }
  // Whether the lock on the file is free: another descriptor of it can take it at once.
  static bool lock_is_free(const std::filesystem::path& path) {
    Fd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    return fd.get() >= 0 && ::flock(fd.get(), LOCK_EX | LOCK_NB) == 0;
  }
};

// A file the program believes is a plain file of its own user (or root) that no group and
// no other user may change; anything else at the path is not read.
TEST_F(OwnFiles, OnlyAPlainFileOfTheProgramsOwnThatNoOneElseMayChangeIsRead) {
  struct Case {
    std::string_view what;
    std::function<void(const std::filesystem::path&)> make;
    bool own;
    bool needs_root = false;
  };
  const auto elsewhere = dir.path() / "elsewhere.json";
  write(elsewhere, "{}", 0600);
  const Case cases[] = {
      {"the program's file", [&](const auto& p) { write(p, "{}", 0600); }, true},
      {"a file others may read", [&](const auto& p) { write(p, "{}", 0644); }, true},
      {"a file its group may change", [&](const auto& p) { write(p, "{}", 0660); }, false},
      {"a file anyone may change", [&](const auto& p) { write(p, "{}", 0606); }, false},
      {"another user's file",
       [&](const auto& p) {
         write(p, "{}", 0600);
         ASSERT_EQ(::chown(p.c_str(), kNobody, kNobody), 0);
       },
       false, true},
      {"a link to a file of the program's", [&](const auto& p) { std::filesystem::create_symlink(elsewhere, p); },
       false},
      {"a folder", [&](const auto& p) { std::filesystem::create_directory(p); }, false},
      {"a named pipe nobody writes to", [&](const auto& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }, false},
      {"a socket, which cannot be opened at all", [&](const auto& p) { bind_socket(p); }, false},
      // Where the system lets users link files they do not own, a second name stands for
      // a file anywhere else, however it is owned.
      {"a second name of a file of the program's",
       [&](const auto& p) { ASSERT_EQ(::link(elsewhere.c_str(), p.c_str()), 0); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.needs_root && !can_give_files_away()) {
      std::cout << "not checked, as only root may give a file to another user: " << c.what << "\n";
      continue;
    }
    std::filesystem::remove_all(file);
    c.make(file);
    const auto read = files.read_own_file(file);
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(std::holds_alternative<std::string>(*read), c.own);
    if (c.own) {
      EXPECT_EQ(std::get<std::string>(*read), "{}");
    }

    // The lock file follows the same rule: what is not the program's own is not locked.
    const auto lock = files.lock_own_file(file);
    ASSERT_TRUE(lock) << lock.error();
    EXPECT_EQ(std::holds_alternative<std::unique_ptr<FileLock>>(*lock), c.own);
  }
  EXPECT_EQ(files.read_own_file(dir.path() / "absent.json").error(), err::file_not_found);
  EXPECT_EQ(files.read_own_file(dir.path() / "absent" / "backup.json").error(), err::path_not_found);
  EXPECT_EQ(files.lock_own_file(dir.path() / "absent" / "backup.json.lock").error(), err::path_not_found);
}

TEST_F(OwnFiles, ALockFileIsMadeForTheProgramAloneAndHeldAgainstEveryOtherDescriptor) {
  const auto lock_path = dir.path() / "backup.json.lock";
  {
    auto lock = files.lock_own_file(lock_path);
    ASSERT_TRUE(lock && std::holds_alternative<std::unique_ptr<FileLock>>(*lock));
    EXPECT_EQ(mode_of(lock_path), "600");
    EXPECT_FALSE(lock_is_free(lock_path));
  }
  EXPECT_TRUE(lock_is_free(lock_path));  // let go with the object

  // A lock file the program did not make is neither locked nor changed.
  std::filesystem::remove(lock_path);
  write(lock_path, "", 0666);
  auto lock = files.lock_own_file(lock_path);
  ASSERT_TRUE(lock);
  EXPECT_TRUE(std::holds_alternative<NotOwn>(*lock));
  EXPECT_TRUE(lock_is_free(lock_path));
  EXPECT_EQ(mode_of(lock_path), "666");
}

TEST_F(OwnFiles, RenamingToANewNameNeverReplacesAnythingAndMovesALinkItself) {
  write(file, "old", 0600);
  const auto taken = dir.path() / "taken";
  write(taken, "kept", 0600);
  EXPECT_EQ(files.rename_new(file, taken).error(), err::already_exists);
  EXPECT_EQ(testing::read_bytes(file), "old");
  EXPECT_EQ(testing::read_bytes(taken), "kept");

  const auto link = dir.path() / "link";
  std::filesystem::create_symlink(file, link);
  ASSERT_TRUE(files.rename_new(link, dir.path() / "moved"));
  EXPECT_TRUE(std::filesystem::is_symlink(dir.path() / "moved"));
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(link)));
  EXPECT_EQ(testing::read_bytes(file), "old");  // what it led to stays where it was
}

// A file's status read on its descriptor: a file with no name any more was the program's
// own when a save replaced it while it was being opened, and is opened again by name,
// never taken for a stranger; a second name still is one.
TEST(FileVerdicts, AFileReplacedWhileOpenIsOpenedAgainAndASecondNameIsAStranger) {
  constexpr uid_t kMe = 1000;
  struct Case {
    std::string_view what;
    mode_t mode;
    nlink_t links;
    uid_t owner;
    FileVerdict verdict;
  };
  const Case cases[] = {
      {"the program's file", S_IFREG | 0600, 1, kMe, FileVerdict::own},
      {"root's file", S_IFREG | 0644, 1, 0, FileVerdict::own},
      {"replaced by a save since it was opened", S_IFREG | 0600, 0, kMe, FileVerdict::replaced},
      {"another user's file, replaced since", S_IFREG | 0600, 0, kNobody, FileVerdict::replaced},
      {"a second name", S_IFREG | 0600, 2, kMe, FileVerdict::not_own},
      {"another user's file", S_IFREG | 0600, 1, kNobody, FileVerdict::not_own},
      {"a file others may change", S_IFREG | 0666, 1, kMe, FileVerdict::not_own},
      {"a pipe", S_IFIFO | 0600, 1, kMe, FileVerdict::not_own},
      {"a pipe with no name", S_IFIFO | 0600, 0, kMe, FileVerdict::not_own},
      {"a folder", S_IFDIR | 0700, 2, kMe, FileVerdict::not_own},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(judge_file(c.mode, c.links, c.owner, kMe), c.verdict) << c.what;
  }
}

// What was found not to be the program's own is set aside only while its name still leads
// to it: once another copy has moved it and saved a file of its own there, nothing moves.
TEST_F(OwnFiles, ASetAsideMovesOnlyTheFileThatWasJudged) {
  write(file, "planted", 0666);
  auto read = files.read_own_file(file);
  ASSERT_TRUE(read && std::holds_alternative<NotOwn>(*read));
  const FoundEntry& planted = *std::get<NotOwn>(*read).entry;

  // Another copy set it aside first and saved the program's own file at the name.
  std::filesystem::rename(file, dir.path() / "backup.json.set-aside-1");
  ASSERT_TRUE(files.save_file(file, "the program's"));
  EXPECT_EQ(files.set_aside(planted, dir.path() / "backup.json.set-aside-2").error(), err::file_not_found);
  EXPECT_EQ(testing::read_bytes(file), "the program's");
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "backup.json.set-aside-2"));

  // What is still where it was judged is moved, and a name that is taken is never used.
  write(file, "planted again", 0666);
  read = files.read_own_file(file);
  ASSERT_TRUE(read && std::holds_alternative<NotOwn>(*read));
  const FoundEntry& again = *std::get<NotOwn>(*read).entry;
  EXPECT_EQ(files.set_aside(again, dir.path() / "backup.json.set-aside-1").error(), err::already_exists);
  ASSERT_TRUE(files.set_aside(again, dir.path() / "backup.json.set-aside-2"));
  EXPECT_EQ(testing::read_bytes(dir.path() / "backup.json.set-aside-2"), "planted again");
  EXPECT_FALSE(std::filesystem::exists(file));
}

// A copy that waited for the lock while another moved the lock file away and made a new
// one holds the lock only on the file at the name: it locks the new one.
TEST_F(OwnFiles, ALockWhoseFileWasMovedAwayWhileWaitingIsTakenAgainOnTheFileAtTheName) {
  const auto lock_path = dir.path() / "backup.json.lock";
  write(lock_path, "", 0600);
  Fd holder(::open(lock_path.c_str(), O_RDONLY | O_CLOEXEC));
  ASSERT_EQ(::flock(holder.get(), LOCK_EX), 0);
  struct stat old_file {};
  ASSERT_EQ(::stat(lock_path.c_str(), &old_file), 0);

  auto waiting = std::async(std::launch::async, [&] { return files.lock_own_file(lock_path); });
  // Once it waits on the old file (the system lists its request as blocked), the file is
  // moved away and a new one made, and only then let go.
  ASSERT_TRUE(testing::wait_until([&] { return testing::flock_waiters(old_file.st_ino) > 0; }))
      << "the lock was never waited for";
  std::filesystem::rename(lock_path, dir.path() / "moved.lock");
  write(lock_path, "", 0600);
  holder.reset();

  auto lock = waiting.get();
  ASSERT_TRUE(lock && std::holds_alternative<std::unique_ptr<FileLock>>(*lock));
  EXPECT_FALSE(lock_is_free(lock_path));
  EXPECT_TRUE(lock_is_free(dir.path() / "moved.lock"));
}

// Nothing that stands at the temporary name is opened or followed: a link is removed
// (never what it leads to written), a named pipe is removed without waiting for a reader.
TEST_F(OwnFiles, ASaveNeitherFollowsALinkNorOpensAPipeAtTheTemporaryName) {
  const auto temporary = dir.path() / "backup.json.tmp";
  const auto elsewhere = dir.path() / "elsewhere.json";
  write(elsewhere, "theirs", 0644);
  std::filesystem::create_symlink(elsewhere, temporary);
  ASSERT_TRUE(files.save_file(file, "saved"));
  EXPECT_EQ(testing::read_bytes(file), "saved");
  EXPECT_EQ(testing::read_bytes(elsewhere), "theirs");
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(temporary)));

  ASSERT_EQ(::mkfifo(temporary.c_str(), 0600), 0);
  auto saved = std::async(std::launch::async, [&] { return files.save_file(file, "saved again"); });
  ASSERT_EQ(saved.wait_for(std::chrono::seconds(20)), std::future_status::ready) << "the save waited on the pipe";
  EXPECT_TRUE(saved.get());
  EXPECT_EQ(testing::read_bytes(file), "saved again");
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(temporary)));
}

// A route folder someone else made is taken back whole: its owner becomes the program's
// user, who alone may then open it, so its maker can no longer swap the file in it.
TEST_F(OwnFiles, APrivateFolderSomeoneElseMadeIsTakenBack) {
  if (!can_give_files_away()) GTEST_SKIP() << "only root may give a folder to another user";
  const auto route = dir.path() / "route";
  make_folder(route, 0777);
  ASSERT_EQ(::chown(route.c_str(), kNobody, kNobody), 0);
  ASSERT_TRUE(files.create_private_directory(route));
  struct stat st {};
  ASSERT_EQ(::stat(route.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, ::geteuid());
  EXPECT_EQ(mode_of(route), "700");
}

}  // namespace
}  // namespace tt::platform::linux_backend
