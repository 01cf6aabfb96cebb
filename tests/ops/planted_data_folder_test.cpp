// A data folder another user made before the program's first run, as a new user of a
// shared PC may: the program (root, standing for the elevated program) takes the folder
// back and believes nothing in it that it did not write. The planter is a process of the
// unprivileged user nobody (65534), forked from the test, that keeps what it planted open.

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cstring>
#include <functional>
#include <regex>

#include "fake_settings.hpp"
#include "fd.hpp"
#include "support/child_process.hpp"
#include "support/temp_dir.hpp"
#include "support/test_helper_path.hpp"
#include "support/test_platform.hpp"
#include "support/tree_files.hpp"
#include "tt/agent/agent.hpp"
#include "tt/agent/pairing.hpp"
#include "tt/agent/routes.hpp"
#include "tt/ops/ops.hpp"
#include "tt/text/paths.hpp"
#include "tt/tools/programs.hpp"
#include "tt/tweaks/backup.hpp"
#include "tt/tweaks/data_folder.hpp"

namespace tt::ops {
namespace {

using platform::linux_backend::Fd;

constexpr uid_t kNobody = 65534;

// A process of the user nobody. `plant` runs in it (system calls only: it is forked from
// a test program that may have threads) and returns the descriptor it keeps open, or -1;
// the process then does what the test asks, by one letter at a time on a pipe:
// 'w' writes `rewrite` over the kept file through that descriptor; 'q' ends it.
class Planter {
 public:
  Planter(const std::function<int()>& plant, std::string rewrite = {}) : rewrite_(std::move(rewrite)) {
    int to_child[2], from_child[2];
    if (::pipe2(to_child, O_CLOEXEC) != 0 || ::pipe2(from_child, O_CLOEXEC) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      const auto tell = [&](char c) { (void)!::write(from_child[1], &c, 1); };
      if (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) {
        tell('s');
        ::_exit(0);
      }
      const int kept = plant();
      tell(kept >= 0 ? 'p' : 'e');
      for (char c = 0; ::read(to_child[0], &c, 1) == 1 && c != 'q';) {
        if (c == 'w') {
          const bool ok = ::ftruncate(kept, 0) == 0 &&
                          ::pwrite(kept, rewrite_.data(), rewrite_.size(), 0) == static_cast<ssize_t>(rewrite_.size());
          tell(ok ? 'd' : 'e');
        }
      }
      ::_exit(0);
    }
    ::close(to_child[0]);
    ::close(from_child[1]);
    to_child_ = Fd(to_child[1]);
    from_child_ = Fd(from_child[0]);
    char c = 0;
    if (pid_ > 0 && ::read(from_child_.get(), &c, 1) == 1) state_ = c;
  }
  ~Planter() {
    if (pid_ <= 0) return;
    (void)!::write(to_child_.get(), "q", 1);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }

  bool could_not_become_nobody() const { return state_ == 's'; }
  bool planted() const { return state_ == 'p'; }
  // Writes the kept file anew through the descriptor kept since before the take-back.
  bool rewrite() {
    char c = 0;
    return ::write(to_child_.get(), "w", 1) == 1 && ::read(from_child_.get(), &c, 1) == 1 && c == 'd';
  }

 private:
  std::string rewrite_;
  pid_t pid_ = -1;
  Fd to_child_, from_child_;
  char state_ = 0;
};

constexpr std::string_view kNeedsRoot = "becoming the unprivileged user nobody (65534) needs root";
constexpr std::string_view kNoNobody = "this system does not let the test become the user nobody (65534)";

// A backup that would have restore set RemoteRegistry to start automatically (2).
std::string planted_backup(std::uint32_t start) {
  return fmt::format(R"({{"nextSeq":1,"tweaks":{{"services":[{{"target":{{"kind":"reg","hive":"HKLM",)"
                     R"("path":"SYSTEM\\CurrentControlSet\\Services\\RemoteRegistry","name":"Start"}},)"
                     R"("original":{{"type":"dword","data":{}}},"seq":0,"savedAt":1}}]}}}})",
                     start);
}

const tweaks::RegTarget kRemoteRegistry{tweaks::Hive::hklm, "SYSTEM\\CurrentControlSet\\Services\\RemoteRegistry",
                                        "Start"};

class PlantedDataFolder : public ::testing::Test {
 protected:
  PlantedDataFolder() {
    // Like ProgramData: every user may make folders in it.
    ::chmod(tp.dir.path().c_str(), 01777);
    tp.boxes.answer(platform::box::yes);
    settings.set(kRemoteRegistry, tweaks::Value(4u));
  }
  std::filesystem::path data() const { return tp.data_dir(); }
  std::filesystem::path at(std::string_view name) const { return data() / name; }
  static std::filesystem::path set_aside_as(const std::filesystem::path& path) {
    std::filesystem::path moved = path;
    moved += ".set-aside-1";
    return moved;
  }
  std::string notice(const std::filesystem::path& path) const {
    return fmt::format("{} was not made by Tarnvik Rereva, so it was set aside unread as {}, and nothing was "
                       "changed. Try again to go on without it.",
                       text::path_to_utf8(path), text::path_to_utf8(set_aside_as(path)));
  }
  // What follows a backup that was set aside: the program goes on as with none, so
  // "restore all" finds nothing to put back, asks nothing and writes nothing.
  void expect_no_backup_and_nothing_restored() {
    const auto status = tweak_statuses(engine, store, {"services"});
    ASSERT_TRUE(status) << status.error();
    EXPECT_FALSE(status->at(0).has_backup);
    const auto restored = restore_selected_tweaks(engine, store, {}, "Tarnvik Rereva");
    ASSERT_TRUE(restored) << restored.error();
    EXPECT_TRUE(restored->empty());
    EXPECT_TRUE(tp.boxes.shown().empty());
    EXPECT_TRUE(changes.empty());
    EXPECT_EQ(settings.get(kRemoteRegistry), tweaks::Value(4u));
  }
  // Makes the data folder, as open as its maker can, and the file in it, kept open.
  std::function<int()> plant(std::string_view name, std::string bytes) {
    const std::string folder = text::path_to_exact_text(data());
    const std::string file = text::path_to_exact_text(at(name));
    return [folder, file, bytes = std::move(bytes)] {
      if (::mkdir(folder.c_str(), 0777) != 0 || ::chmod(folder.c_str(), 0777) != 0) return -1;
      const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_EXCL, 0666);
      if (fd < 0 || ::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) return -1;
      return fd;
    };
  }

  testing::TestPlatform tp;
  std::vector<std::string> changes;
  testing::FakeSettings settings{[this](std::string event) { changes.push_back(std::move(event)); }};
  Engine engine{tp.platform, settings};
  tweaks::BackupStore store{tp.data_dir() / "backup.json"};
};

// The issue as a new user of a shared PC would meet it: a planted backup naming the
// originals its maker wants, rewritten through a descriptor kept since before the
// program took the folder back, never steers a restore.
TEST_F(PlantedDataFolder, APlantedBackupIsSetAsideAndNeverSteersARestore) {
  if (::geteuid() != 0) GTEST_SKIP() << kNeedsRoot;
  Planter planter(plant("backup.json", planted_backup(3)), planted_backup(2));
  if (planter.could_not_become_nobody()) GTEST_SKIP() << kNoNobody;
  ASSERT_TRUE(planter.planted());

  const auto status = tweak_statuses(engine, store, {"services"});
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error(), notice(at("backup.json")));
  struct stat st {};
  ASSERT_EQ(::stat(data().c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 0u);  // the folder is taken back
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  ASSERT_TRUE(planter.rewrite());
  expect_no_backup_and_nothing_restored();
  // Kept, with what its maker last wrote, where nothing reads it.
  EXPECT_EQ(testing::read_bytes(set_aside_as(at("backup.json"))), planted_backup(2));
}

// The pairing and protected-programs files: a planted pairing would skip the pairing box,
// a planted list would keep programs from being closed. Each is set aside unread, the
// reply that carries the file's messages says so once, and none of it is believed.
TEST_F(PlantedDataFolder, APlantedPairingOrProtectedListIsSetAsideAndNotBelieved) {
  if (::geteuid() != 0) GTEST_SKIP() << kNeedsRoot;
  const std::string site = "https://site.test";
  const std::string pairing = R"([{"origin":")" + site +
                              R"(","token_sha256":"ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"}])";
  struct Told {
    std::string said;            // what the user is told, the first time the file is needed
    std::size_t believed = 0;    // entries of the file the program goes on with
  };
  struct Case {
    std::string_view file;
    std::string bytes;
    std::function<Told()> use;
  };
  const Case cases[] = {
      {"agent-pairings.json", pairing,
       [&] {
         const std::filesystem::path path = at("agent-pairings.json");
         agent::LoadedPairings loaded = agent::load_pairings(tp.platform.files, tp.platform.crypto, path);
         const std::size_t believed = loaded.pairings.size();
         agent::AgentState state(tp.platform, {site}, path, nullptr, std::move(loaded), 47999, agent::agent_routes());
         return Told{agent::pair_origin(state, site).body, believed};
       }},
      {"protected-apps.json", R"(["discord.exe"])",
       [&] {
         const auto first = tools::load_protected_apps(tp.platform);
         const auto then = tools::load_protected_apps(tp.platform);
         return Told{first ? "loaded" : first.error(), then ? then->size() : 99};
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    std::filesystem::remove_all(data());
    Planter planter(plant(c.file, c.bytes));
    if (planter.could_not_become_nobody()) GTEST_SKIP() << kNoNobody;
    ASSERT_TRUE(planter.planted());
    const Told told = c.use();
    const std::string notice = fmt::format("{} was not made by Tarnvik Rereva, so it was set aside unread as {}",
                                           text::path_to_utf8(at(c.file)), text::path_to_utf8(set_aside_as(at(c.file))));
    EXPECT_NE(told.said.find(notice), std::string::npos) << told.said;
    EXPECT_EQ(told.believed, 0u);
    EXPECT_EQ(testing::read_bytes(set_aside_as(at(c.file))), c.bytes);
  }
}

// A lock file planted and held locked by its maker neither blocks nor steers the program:
// it is set aside, and the program locks a new one that only it may open.
TEST_F(PlantedDataFolder, APlantedLockFileHeldByItsMakerBlocksNothing) {
  if (::geteuid() != 0) GTEST_SKIP() << kNeedsRoot;
  const std::string folder = text::path_to_exact_text(data());
  const std::string lock = text::path_to_exact_text(at("backup.json.lock"));
  Planter planter([folder, lock] {
    if (::mkdir(folder.c_str(), 0777) != 0 || ::chmod(folder.c_str(), 0777) != 0) return -1;
    const int fd = ::open(lock.c_str(), O_RDWR | O_CREAT | O_EXCL, 0666);
    return fd >= 0 && ::flock(fd, LOCK_EX) == 0 ? fd : -1;
  });
  if (planter.could_not_become_nobody()) GTEST_SKIP() << kNoNobody;
  ASSERT_TRUE(planter.planted());

  const auto report = apply_selected_tweaks(engine, store, {"telemetry"}, false, "Tarnvik Rereva");
  ASSERT_TRUE(report) << report.error();
  EXPECT_EQ(report->results.at(0).outcome, Outcome::applied);
  struct stat st {};
  ASSERT_EQ(::stat(set_aside_as(at("backup.json.lock")).c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, kNobody);  // its maker's, still held by it
  ASSERT_EQ(::stat(at("backup.json.lock").c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 0u);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// What a planter may put at a name of the data folder before the program's first run,
// made with system calls alone (in the planter's forked process). Each gives whether it
// was made.
namespace plants {

bool folder(const char* path) { return ::mkdir(path, 0777) == 0 && ::chmod(path, 0777) == 0; }
bool file(const char* path, std::string_view bytes) {
  const int fd = ::open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) return false;
  const bool written = ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
  return ::close(fd) == 0 && written;
}
bool fifo(const char* path) { return ::mkfifo(path, 0666) == 0; }
bool socket(const char* path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::size_t length = std::strlen(path);
  if (fd < 0 || length >= sizeof address.sun_path) return false;
  std::memcpy(address.sun_path, path, length);
  const bool bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  return ::close(fd) == 0 && bound;
}

}  // namespace plants

// Everything a planter may put where the program keeps its files, made by the user nobody
// before the program's first run: none of it keeps the program from working, past at most
// one reply that says what was set aside, and nothing of it is believed: the planted
// backup never steers a restore, and each plant is kept, unread, under a name of its own.
TEST_F(PlantedDataFolder, NothingPlantedBlocksTheProgramOrIsBelieved) {
  if (::geteuid() != 0) GTEST_SKIP() << kNeedsRoot;
  const std::string folder_text = text::path_to_exact_text(data());
  const std::string program_data = text::path_to_exact_text(tp.dir.path());
  // Names a planter made in advance, so that every numbered name is taken: "<name>.set-aside-1" ... 1000.
  const auto numbered = [](const std::filesystem::path& path) {
    std::vector<std::string> names;
    for (int n = 1; n <= 1000; ++n) names.push_back(text::path_to_exact_text(path) + fmt::format(".set-aside-{}", n));
    return names;
  };
  // What the program is asked to do with a file: each is what a user does with it.
  enum class Use { backup, lock, pairings, protected_list };
  struct Case {
    std::string_view what;
    std::filesystem::path planted;           // where the plant stands
    std::function<bool(const char*)> plant;  // run by nobody, inside a data folder nobody made
    Use use;
    mode_t kept_as;                          // the kind of file it is kept as: S_IFSOCK, ...
    std::vector<std::string> names = {};     // names nobody makes beside it first, all 1000 of them
  };
  const auto in_folder = [&](std::function<bool(const char*)> plant) {
    return [folder = folder_text, plant](const char* path) { return plants::folder(folder.c_str()) && plant(path); };
  };
  const std::string backup = planted_backup(2);
  const Case cases[] = {
      {"a socket at the backup", at("backup.json"), in_folder(plants::socket), Use::backup, S_IFSOCK},
      {"a named pipe at the backup", at("backup.json"), in_folder(plants::fifo), Use::backup, S_IFIFO},
      {"a folder at the backup", at("backup.json"), in_folder(plants::folder), Use::backup, S_IFDIR},
      {"a backup beside 1000 set-aside names", at("backup.json"),
       in_folder([&](const char* path) { return plants::file(path, backup); }), Use::backup, S_IFREG,
       numbered(at("backup.json"))},
      {"a folder at the backup's temporary name", at("backup.json.tmp"),
       in_folder([](const char* path) {
         return plants::folder(path) && plants::file((std::string(path) + "/kept").c_str(), "x");
       }),
       Use::backup, S_IFDIR},
      {"a socket at the lock file", at("backup.json.lock"), in_folder(plants::socket), Use::lock, S_IFSOCK},
      {"a named pipe at the lock file", at("backup.json.lock"), in_folder(plants::fifo), Use::lock, S_IFIFO},
      {"a lock file beside 1000 set-aside names", at("backup.json.lock"),
       in_folder([](const char* path) { return plants::file(path, ""); }), Use::lock, S_IFREG,
       numbered(at("backup.json.lock"))},
      {"a link in the data folder's place beside 1000 set-aside names", data(),
       [program_data](const char* path) { return ::symlink(program_data.c_str(), path) == 0; }, Use::backup,
       S_IFLNK, numbered(data())},
      {"a socket at the pairings", at("agent-pairings.json"), in_folder(plants::socket), Use::pairings, S_IFSOCK},
      {"a folder at the pairings' temporary name", at("agent-pairings.json.tmp"), in_folder(plants::folder),
       Use::pairings, S_IFDIR},
      {"a folder at the protected list's temporary name", at("protected-apps.json.tmp"), in_folder(plants::folder),
       Use::protected_list, S_IFDIR},
  };
  // Each case on its own: one that fails stops only itself.
  const auto check = [&](const Case& c) {
    std::filesystem::remove_all(data());
    for (const auto& entry : std::filesystem::directory_iterator(tp.dir.path())) std::filesystem::remove_all(entry);
    {
      const std::string planted = text::path_to_exact_text(c.planted);
      Planter planter([&] {
        if (!c.plant(planted.c_str())) return -1;
        for (const std::string& name : c.names) {
          if (!plants::file(name.c_str(), "")) return -1;
        }
        return 0;
      });
      if (planter.could_not_become_nobody()) GTEST_SKIP() << kNoNobody;
      ASSERT_TRUE(planter.planted());
    }
    // A PC of its own for each case, where RemoteRegistry is off (4) and nothing is applied.
    testing::FakeSettings settings{[](std::string) {}};
    settings.set(kRemoteRegistry, tweaks::Value(4u));
    Engine engine{tp.platform, settings};
    tweaks::BackupStore store{data() / "backup.json"};
    for (int box = 0; box < 2; ++box) tp.boxes.answer(platform::box::yes);  // an apply's and a restore's

    // At most one reply says what was set aside; then everything works.
    const auto twice = [](const auto& attempt) {
      auto first = attempt();
      return first ? first : attempt();
    };
    switch (c.use) {
      case Use::backup: {
        const auto status = twice([&] { return tweak_statuses(engine, store, {"services"}); });
        ASSERT_TRUE(status) << status.error();
        EXPECT_FALSE(status->at(0).has_backup);
        const auto applied = apply_selected_tweaks(engine, store, {"telemetry"}, false, "Tarnvik Rereva");
        ASSERT_TRUE(applied) << applied.error();
        EXPECT_EQ(applied->results.at(0).outcome, Outcome::applied) << applied->results.at(0).message.value_or("");
        const auto restored = restore_selected_tweaks(engine, store, {}, "Tarnvik Rereva");
        ASSERT_TRUE(restored) << restored.error();
        ASSERT_EQ(restored->size(), 1u);  // the planted "services" entry is no one's
        EXPECT_EQ(restored->at(0).id, "telemetry");
        EXPECT_EQ(restored->at(0).outcome, Outcome::restored);
        break;
      }
      case Use::lock: {
        const auto applied =
            twice([&] { return apply_selected_tweaks(engine, store, {"telemetry"}, false, "Tarnvik Rereva"); });
        ASSERT_TRUE(applied) << applied.error();
        EXPECT_EQ(applied->results.at(0).outcome, Outcome::applied);
        break;
      }
      case Use::pairings: {
        const std::filesystem::path path = at("agent-pairings.json");
        agent::AgentState state(tp.platform, {"https://site.test"}, path, nullptr,
                                agent::load_pairings(tp.platform.files, tp.platform.crypto, path), 47999,
                                agent::agent_routes());
        EXPECT_TRUE(state.pairings.empty());
        const agent::AgentReply reply = agent::pair_origin(state, "https://site.test");
        EXPECT_EQ(reply.status, 200) << reply.body;
        EXPECT_EQ(agent::load_pairings(tp.platform.files, tp.platform.crypto, path).pairings.size(), 1u);
        break;
      }
      case Use::protected_list: {
        const std::vector<std::string> list{"discord.exe"};
        const auto replaced = tools::replace_protected_apps(tp.platform, list);
        ASSERT_TRUE(replaced) << replaced.error();
        EXPECT_EQ(tools::load_protected_apps(tp.platform), Result<std::vector<std::string>>(list));
        break;
      }
    }
    EXPECT_EQ(settings.get(kRemoteRegistry), tweaks::Value(4u));  // the planted backup steered nothing

    // The plant is kept beside its name, as it was made, where nothing reads it; past the
    // numbered names, under a name no one could have made.
    const std::string name = text::path_to_utf8(c.planted.filename());
    const std::regex aside(std::regex_replace(name, std::regex(R"([.])"), R"(\.)") +
                           (c.names.empty() ? R"(\.set-aside-[0-9]+)" : R"(\.set-aside-[0-9a-f]{32})"));
    int kept = 0;
    for (const auto& entry : std::filesystem::directory_iterator(c.planted.parent_path())) {
      struct stat st {};
      if (!std::regex_match(text::path_to_utf8(entry.path().filename()), aside)) continue;
      if (::lstat(entry.path().c_str(), &st) == 0 && (st.st_mode & S_IFMT) == c.kept_as && st.st_uid == kNobody) ++kept;
    }
    EXPECT_EQ(kept, 1);
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    check(c);
  }
}

// A backup that is a second name of a file of root's, which a planter may make where the
// system lets users link files they do not own (fs.protected_hardlinks=0), is believed no
// more than a file of the planter's: it is set aside, and restore writes nothing it names.
TEST_F(PlantedDataFolder, ASecondNameOfAFileOfRootsIsNotTheProgramsBackup) {
  if (::geteuid() != 0) GTEST_SKIP() << kNeedsRoot;
  const std::string folder = text::path_to_exact_text(data());
  Planter planter([folder] { return plants::folder(folder.c_str()) ? 0 : -1; });
  if (planter.could_not_become_nobody()) GTEST_SKIP() << kNoNobody;
  ASSERT_TRUE(planter.planted());
  // Made by root here, standing for the planter's link where the system allows it.
  const auto roots = tp.dir.path() / "roots-file.json";
  testing::write_bytes(roots, planted_backup(2));
  ::chmod(roots.c_str(), 0600);
  ASSERT_EQ(::link(roots.c_str(), at("backup.json").c_str()), 0);

  const auto status = tweak_statuses(engine, store, {"services"});
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error(), notice(at("backup.json")));
  expect_no_backup_and_nothing_restored();
  EXPECT_EQ(testing::read_bytes(roots), planted_backup(2));
}

// A link where the data folder should be leads nowhere, even to a folder of root's whose
// backup the program would believe: the link is set aside, and what it leads to is
// neither read nor changed.
TEST_F(PlantedDataFolder, ALinkInTheDataFoldersPlaceIsSetAsideAndNotFollowed) {
  const auto elsewhere = tp.dir.path() / "elsewhere";
  std::filesystem::create_directory(elsewhere);
  ::chmod(elsewhere.c_str(), 0700);
  testing::write_bytes(elsewhere / "backup.json", planted_backup(2));
  ::chmod((elsewhere / "backup.json").c_str(), 0600);
  std::filesystem::create_directory_symlink(elsewhere, data());

  const auto status = tweak_statuses(engine, store, {"services"});
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error(), notice(data()));
  EXPECT_TRUE(std::filesystem::is_symlink(set_aside_as(data())));

  expect_no_backup_and_nothing_restored();
  EXPECT_EQ(testing::read_bytes(elsewhere / "backup.json"), planted_backup(2));
  struct stat st {};
  ASSERT_EQ(::stat(elsewhere.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

// A lock file someone put in the data folder before the first run, beside every numbered
// name its set-aside could take (so setting it aside takes a while), found by two or four
// copies applying at once. Each sets aside only the very lock file it judged, never one
// another copy has made since, and holds the lock only on the file at its name: no two
// hold it at once, so each copy's originals are in the backup.
TEST(PlantedLock, CopiesThatFindALockFileTheyDidNotMakeNeverHoldTheLockTogether) {
  const std::filesystem::path helper = testing::test_program_path("tt_apply_helper");
  const std::string tweaks[] = {"telemetry", "cortana", "xbox", "news"};
  const auto native = platform::make_native_platform();
  const platform::Platform& p = native->platform();
  for (const std::size_t copies : {2u, 4u}) {
    for (int round = 0; round < 15; ++round) {
      SCOPED_TRACE(fmt::format("{} copies, round {}", copies, round));
      testing::TempDir dir;
      const std::filesystem::path folder = dir.path() / "TarnvikTweaks";
      ASSERT_TRUE(std::filesystem::create_directory(folder));
      ASSERT_EQ(::chmod(folder.c_str(), 0700), 0);
      const std::filesystem::path lock = folder / "backup.json.lock";
      for (int n = 1; n <= 1000; ++n) testing::write_bytes(fmt::format("{}.set-aside-{}", lock.string(), n), "");
      testing::write_bytes(lock, "");
      ASSERT_EQ(::chmod(lock.c_str(), 0666), 0);  // anyone may change it: not the program's

      std::vector<std::unique_ptr<testing::ChildProcess>> running;
      for (std::size_t n = 0; n < copies; ++n) {
        running.push_back(std::make_unique<testing::ChildProcess>(
            helper, std::vector<std::string>{text::path_to_exact_text(dir.path()), tweaks[n]}));
        ASSERT_TRUE(running.back()->started());
      }
      for (auto& copy : running) {
        EXPECT_TRUE(copy->wait_for_line("done applied", std::chrono::seconds(60)));
        EXPECT_EQ(copy->wait_exit(std::chrono::seconds(60)), 0);
      }
      const auto backup = tweaks::load_backup(p.files, p.crypto, p.errors, folder / "backup.json");
      ASSERT_TRUE(backup) << backup.error();
      for (std::size_t n = 0; n < copies; ++n) EXPECT_TRUE(backup->tweaks.contains(tweaks[n])) << tweaks[n] << " lost";
    }
  }
}

}  // namespace
}  // namespace tt::ops
