#include <gtest/gtest.h>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cstdlib>
#include <fstream>
#include <set>
#include <thread>

#include "desktop_linux.hpp"
#include "environment_linux.hpp"
#include "files_linux.hpp"
#include "processes_linux.hpp"
#include "programs_linux.hpp"
#include "service_manager_linux.hpp"
#include "standin_settings.hpp"
#include "system_restore_linux.hpp"
#include "support/fakes.hpp"
#include "support/temp_dir.hpp"
#include "support/tree_files.hpp"
#include "tt/platform/platform.hpp"
#include "tt/text/paths.hpp"

namespace tt::platform::linux_backend {
namespace {

using testing::FakeEnvironment;

TEST(StandInSettings, StateFolderComesFromTheFirstSettingPresent) {
  struct Case {
    FakeEnvironment env;
    std::string state_dir;
  };
  const Case cases[] = {
      {{{"TARNVIK_STATE_DIR", "/s"}, {"XDG_STATE_HOME", "/x"}, {"HOME", "/h"}}, "/s"},
      {{{"TARNVIK_STATE_DIR", ""}, {"XDG_STATE_HOME", "/x"}, {"HOME", "/h"}}, "/x/tarnvik-rereva"},
      {{{"HOME", "/h"}}, "/h/.local/state/tarnvik-rereva"},
  };
  for (const auto& c : cases) {
    const auto s = standin_settings(c.env);
    EXPECT_EQ(s.state_dir, c.state_dir);
    EXPECT_FALSE(s.no_state_dir);
    EXPECT_EQ(s.program_data(), std::filesystem::path(c.state_dir) / "ProgramData");
  }
}

// With HOME unset (a service, `env -i`) the state folder is in the account's home from
// the password database, never in a folder that anyone may write (as /tmp); an account
// the database gives no home has no state folder, and the program says why.
TEST(StandInSettings, WithoutHomeTheStateFolderIsInTheAccountsHomeOrThereIsNone) {
  for (const char* home : {static_cast<const char*>(nullptr), ""}) {
    SCOPED_TRACE(home ? "HOME empty" : "HOME unset");
    FakeEnvironment env;
    if (home) env.set("HOME", home);
    const passwd* self = ::getpwuid(::geteuid());
    ASSERT_NE(self, nullptr);
    const auto s = standin_settings(env);
    EXPECT_EQ(s.state_dir, std::filesystem::path(self->pw_dir) / ".local" / "state" / "tarnvik-rereva");
    EXPECT_FALSE(s.no_state_dir);

    // An account the password database does not know.
    uid_t unknown = 2'000'000'000;
    while (::getpwuid(unknown) != nullptr) ++unknown;
    const auto none = standin_settings(env, unknown);
    ASSERT_TRUE(none.no_state_dir);
    EXPECT_TRUE(none.no_state_dir->starts_with("HOME is not set, and the password database gives uid")) << *none.no_state_dir;
    EXPECT_TRUE(none.no_state_dir->ends_with("Nothing was changed.")) << *none.no_state_dir;
  }
}

// A folder that a user other than the account and root may change is found on the way
// up from the state folder to the home folder, or above a home that does not exist.
TEST(StandInSettings, FoldersOthersMayChangeAreFoundOnTheWayToTheHome) {
  const testing::TempDir dir;
  const auto home = dir.path() / "home";
  const auto state = home / ".local" / "state" / "tarnvik-rereva";
  std::filesystem::create_directories(home / ".local");
  ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
  ASSERT_EQ(::chmod(home.c_str(), 0700), 0);
  ASSERT_EQ(::chmod((home / ".local").c_str(), 0700), 0);
  const uid_t self = ::geteuid();
  EXPECT_EQ(folder_others_may_change(state, home, self), std::nullopt);

  ASSERT_EQ(::chmod((home / ".local").c_str(), 0777), 0);
  EXPECT_EQ(folder_others_may_change(state, home, self), home / ".local");
  ASSERT_EQ(::chmod((home / ".local").c_str(), 0700), 0);
  ASSERT_EQ(::chmod(home.c_str(), 0770), 0);
  EXPECT_EQ(folder_others_may_change(state, home, self), home) << "its group may change it";
  ASSERT_EQ(::chmod(home.c_str(), 0700), 0);

  // A home that does not exist is judged by the folder it would be made in.
  const auto shared = dir.path() / "shared";
  std::filesystem::create_directory(shared);
  ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
  EXPECT_EQ(folder_others_may_change(shared / "missing" / ".local", shared / "missing", self), shared);
  EXPECT_EQ(folder_others_may_change(dir.path() / "missing" / ".local", dir.path() / "missing", self), std::nullopt);
  if (self == 0) {
    ASSERT_EQ(::chown(home.c_str(), 65534, 65534), 0);
    EXPECT_EQ(folder_others_may_change(state, home, 0), home) << "another user's";
  }
}

// Root, standing for the administrators, stops before it uses a user's folders (as
// `sudo -E` would have it do with the user's HOME), naming the folder and its owner; it
// goes on with folders of its own, and a user's run goes on with the user's folders.
TEST(StandInSettings, ARunAsRootOnAnotherUsersFoldersIsRefused) {
  const testing::TempDir dir;
  const auto users = dir.path() / "home";
  std::filesystem::create_directories(users / ".local" / "state" / "tarnvik-rereva");
  std::filesystem::create_directories(users / "ProgramData");
  // Another user's to root: the user nobody's where the test may give them away, else the
  // test's own user's.
  uid_t user = ::geteuid();
  if (user == 0) {
    user = 65534;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(users)) {
      ASSERT_EQ(::lchown(entry.path().c_str(), user, user), 0);
    }
    ASSERT_EQ(::lchown(users.c_str(), user, user), 0);
  }
  std::filesystem::create_directory_symlink(users, dir.path() / "link");
  const std::string home = text::path_to_exact_text(users);
  const std::string roots = "/nonexistent-tt-state";  // made by root under /, when it is made
  struct Case {
    std::string_view what;
    FakeEnvironment env;
    uid_t euid;
    std::optional<std::string> named;  // the folder a refusal names
  };
  const Case cases[] = {
      {"root with the user's HOME", {{"HOME", home}}, 0, home + "/.local/state/tarnvik-rereva"},
      {"root with a state folder not made yet in the user's HOME",
       {{"TARNVIK_STATE_DIR", home + "/new/state"}}, 0, home + "/new/state"},
      {"root with the user's ProgramData", {{"TARNVIK_STATE_DIR", roots}, {"ProgramData", home + "/ProgramData"}}, 0,
       home + "/ProgramData/TarnvikTweaks"},
      // The folders are judged where the program will find them: through links, and with
      // ".." after a folder not made yet leading back to where it would be made.
      {"root with a state folder through \"..\" into the user's HOME",
       {{"TARNVIK_STATE_DIR", text::path_to_exact_text(dir.path() / "new" / ".." / "home")}}, 0, home},
      {"root with a state folder through a link into the user's HOME",
       {{"TARNVIK_STATE_DIR", text::path_to_exact_text(dir.path() / "link" / "state")}}, 0, home + "/state"},
      {"root with a data folder through a link into the user's ProgramData",
       {{"TARNVIK_STATE_DIR", roots}, {"ProgramData", text::path_to_exact_text(dir.path() / "link" / "ProgramData")}},
       0, home + "/ProgramData/TarnvikTweaks"},
      {"root with folders of its own", {{"TARNVIK_STATE_DIR", roots}, {"ProgramData", ""}}, 0, std::nullopt},
      {"the user with the user's HOME", {{"HOME", home}}, user, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto refusal = root_run_refusal(standin_settings(c.env), c.env, c.euid);
    ASSERT_EQ(refusal.has_value(), c.named.has_value()) << refusal.value_or("");
    if (!refusal) continue;
    EXPECT_TRUE(refusal->starts_with(*c.named + " belongs to the user ")) << *refusal;
    EXPECT_NE(refusal->find(fmt::format("uid {}", user)), std::string::npos) << *refusal;
    EXPECT_TRUE(refusal->ends_with("Nothing was changed.")) << *refusal;
  }
  EXPECT_FALSE(std::filesystem::exists(users / "new"));
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "new"));
}

// ProgramData shared by everyone (root's, 1777, as C:\ProgramData is) may hold a user's
// data folder: root stops before it uses that folder, and goes on with one of its own or
// with none there yet.
TEST(StandInSettings, ARunAsRootOnAUsersDataFolderInASharedProgramDataIsRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "a folder of root's with a user's folder in it needs root to make";
  const testing::TempDir dir;
  const auto shared = dir.path() / "ProgramData";
  std::filesystem::create_directory(shared);
  ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
  const FakeEnvironment env{{"TARNVIK_STATE_DIR", text::path_to_exact_text(dir.path() / "root")},
                            {"ProgramData", text::path_to_exact_text(shared)}};
  EXPECT_EQ(root_run_refusal(standin_settings(env), env, 0), std::nullopt) << "no data folder there yet";
  std::filesystem::create_directory(shared / "TarnvikTweaks");
  EXPECT_EQ(root_run_refusal(standin_settings(env), env, 0), std::nullopt) << "root's own data folder";
  ASSERT_EQ(::chown((shared / "TarnvikTweaks").c_str(), 65534, 65534), 0);
  const auto refusal = root_run_refusal(standin_settings(env), env, 0);
  ASSERT_TRUE(refusal);
  EXPECT_TRUE(refusal->starts_with(text::path_to_exact_text(shared / "TarnvikTweaks") + " belongs to the user ")) << *refusal;
}

// A Linux folder name need not be UTF-8: a state folder so named is the folder named,
// not taken for unset, which would quietly move the simulated PC somewhere else.
// TARNVIK_STATE_DIR set for the native platforms a test builds, and put back after.
class ScopedStateDir {
 public:
  explicit ScopedStateDir(const std::string& state) {
    if (const char* before = std::getenv("TARNVIK_STATE_DIR")) saved_ = before;
    ::setenv("TARNVIK_STATE_DIR", state.c_str(), 1);
  }
  ScopedStateDir(const ScopedStateDir&) = delete;
  ScopedStateDir& operator=(const ScopedStateDir&) = delete;
  ~ScopedStateDir() {
    if (saved_) {
      ::setenv("TARNVIK_STATE_DIR", saved_->c_str(), 1);
    } else {
      ::unsetenv("TARNVIK_STATE_DIR");
    }
  }

 private:
  std::optional<std::string> saved_;
};

TEST(StandInSettings, AStateFolderNamedInBytesThatAreNotUtf8IsTheFolderNamed) {
  const testing::TempDir dir;
  const std::string state = (dir.path() / "state-\xff").native();
  const ScopedStateDir set(state);
  EXPECT_EQ(PosixPathEnvironment{}.get("TARNVIK_STATE_DIR"), state);
  EXPECT_EQ(PosixEnvironment{}.get("TARNVIK_STATE_DIR"), std::nullopt) << "a Windows variable of such bytes is unset";
  const auto native = make_native_platform();
  const auto sc = native->platform().programs.system_program_path("sc.exe");
  ASSERT_TRUE(sc);
  EXPECT_EQ(*sc, state + "/System32/sc.exe");
}

// Two copies of the program on one state folder are on one simulated PC: whatever one
// changes there (registry, power schemes, restore points, scheduled tasks, services),
// the other sees at once.
TEST(StandInSettings, TwoCopiesOnOneStateFolderShareEveryStoreOfThePc) {
  const testing::TempDir dir;
  const ScopedStateDir set(text::path_to_exact_text(dir.path()));
  const auto first_copy = make_native_platform();
  const auto second_copy = make_native_platform();
  Platform& first = first_copy->platform();
  Platform& second = second_copy->platform();
  constexpr std::uint32_t kKeyAll = key_access::read | key_access::set_value | key_access::wow64_64key;

  // Each copy reads the PC first, as a running copy has.
  const auto value = [](Platform& p) -> std::optional<RegData> {
    auto key = p.registry.open_key(RegRoot::current_user, u"Software\\Shared", kKeyAll);
    if (!key) return std::nullopt;
    auto data = (*key)->query_value(u"v");
    return data ? std::optional<RegData>(*data) : std::nullopt;
  };
  const Guid scheme = second.power.get_active_scheme().value();
  const Guid sleep = guid_from_text("238c9fa8-0aad-41ed-83f4-97be242c8f20").value();
  const Guid sleep_after = guid_from_text("29f6c1db-86da-48c5-9fdb-f2b67b1f44da").value();
  EXPECT_EQ(value(second), std::nullopt);
  EXPECT_EQ(second.power.read_value_index(scheme, sleep, sleep_after, true).value(), 1800u);

  const std::vector<std::uint8_t> one{1, 0, 0, 0};
  ASSERT_TRUE((*first.registry.create_key(RegRoot::current_user, u"Software\\Shared", kKeyAll))
                  ->set_value(u"v", reg_type::dword, one));
  EXPECT_EQ(value(second), (RegData{reg_type::dword, one}));
  ASSERT_TRUE(first.power.write_value_index(scheme, sleep, sleep_after, true, 60));
  EXPECT_EQ(second.power.read_value_index(scheme, sleep, sleep_after, true).value(), 60u);
  EXPECT_EQ(first.restore_points.set_restore_point(100, 12, 0, "first").sequence, 1);
  EXPECT_EQ(second.restore_points.set_restore_point(100, 12, 0, "second").sequence, 2);

  testing::write_bytes(dir.path() / "scheduled-tasks" / "Task", "");
  const std::vector<std::string> remove{"/Delete", "/F", "/TN", "Task"};
  EXPECT_EQ(first.programs.run_system_program("schtasks.exe", remove)->exit_code, 0u);
  EXPECT_EQ(second.programs.run_system_program("schtasks.exe", remove)->exit_code, 1u) << "already deleted";

  const std::string sc = first.programs.system_program_path("sc.exe").value();
  const std::vector<std::string> query{"query", "Svc"};
  const auto state_of = [&](Platform& p) { return p.processes.run_hidden(sc, query, {})->out; };
  testing::write_bytes(dir.path() / "services" / "Svc", "RUNNING");
  EXPECT_NE(state_of(second).find("RUNNING"), std::string::npos);
  testing::write_bytes(dir.path() / "services" / "Svc", "STOPPED");
  EXPECT_NE(state_of(first).find("STOPPED"), std::string::npos);
}

TEST(StandInSettings, ElevationIsASettingThatDefaultsToElevated) {
  EXPECT_TRUE(standin_settings(FakeEnvironment{}).elevated);
  EXPECT_FALSE(standin_settings(FakeEnvironment{{"TARNVIK_STANDIN_ELEVATED", "0"}}).elevated);
  EXPECT_FALSE(StandInElevation(false).is_user_an_admin());
}

TEST(ErrnoMapping, MapsToTheCodesWindowsWouldGive) {
  struct Case {
    int e;
    WinError code;
  };
  for (const Case c : {Case{ENOENT, 2}, Case{ENOTDIR, 3}, Case{EACCES, 5}, Case{EPERM, 5}, Case{EROFS, 19},
                       Case{ENOSPC, 112}, Case{EEXIST, 183}, Case{ENOTEMPTY, 145}, Case{EIO, 31}}) {
    EXPECT_EQ(win_error_from_errno(c.e), c.code) << c.e;
  }
}

TEST(PosixEnvironment, ValuesThatAreNotUtf8ReadAsUnset) {
  ::setenv("TT_TEST_VALID", "C:\\ProgramData \xC3\xA9", 1);
  ::setenv("TT_TEST_INVALID", "bad \xFF", 1);
  const PosixEnvironment env;
  EXPECT_EQ(env.get("TT_TEST_VALID"), "C:\\ProgramData \xC3\xA9");
  EXPECT_EQ(env.get("TT_TEST_INVALID"), std::nullopt);
  EXPECT_EQ(env.get("TT_TEST_NEVER_SET"), std::nullopt);
}

TEST(GtkMessageBoxes, WithoutADisplayNoBoxAppearsAndThatIsARefusal) {
  const std::string display = std::getenv("DISPLAY") ? std::getenv("DISPLAY") : "";
  const std::string wayland = std::getenv("WAYLAND_DISPLAY") ? std::getenv("WAYLAND_DISPLAY") : "";
  ::unsetenv("DISPLAY");
  ::unsetenv("WAYLAND_DISPLAY");
  GtkMessageBoxes boxes;
  EXPECT_EQ(boxes.show("Apply?", "Tarnvik Rereva", 0x50034), box::failed);
  if (!display.empty()) ::setenv("DISPLAY", display.c_str(), 1);
  if (!wayland.empty()) ::setenv("WAYLAND_DISPLAY", wayland.c_str(), 1);
}

}  // namespace
}  // namespace tt::platform::linux_backend

namespace tt::platform::linux_backend {
namespace {

// Restore points that two copies of the program request at the same time are all kept,
// each with a sequence number of its own. A restore-point file that does not parse is
// left alone and every request fails, and a PC whose System Protection is off records
// nothing.
TEST(StandInRestore, CopiesRequestingPointsAtOnceKeepEveryOneAndABadFileIsLeftAlone) {
  testing::TempDir dir;
  PosixFileSystem files;
  const auto file = dir.path() / "state" / "restore-points.json";
  constexpr int kEach = 40;
  std::vector<std::int64_t> sequences[2];
  {
    StandInRestore copies[2] = {StandInRestore({files, file}), StandInRestore({files, file})};
    std::thread others([&] {
      for (int i = 0; i < kEach; ++i) {
        sequences[1].push_back(copies[1].set_restore_point(100, 12, 0, "second").sequence);
      }
    });
    for (int i = 0; i < kEach; ++i) sequences[0].push_back(copies[0].set_restore_point(100, 12, 0, "first").sequence);
    others.join();
  }
  std::set<std::int64_t> all(sequences[0].begin(), sequences[0].end());
  all.insert(sequences[1].begin(), sequences[1].end());
  EXPECT_EQ(all.size(), 2u * kEach) << "two points got the same sequence number";
  std::string text = testing::read_bytes(file);
  std::size_t points = 0;
  for (std::size_t at = 0; (at = text.find("\"sequence\"", at)) != std::string::npos; ++at) ++points;
  EXPECT_EQ(points, 2u * kEach);

  for (const std::string_view kept : {std::string_view("{\"points\": ["), std::string_view("{\"protection\": false}")}) {
    SCOPED_TRACE(kept);
    testing::write_bytes(file, kept);
    StandInRestore restore({files, file});
    const auto status = restore.set_restore_point(100, 12, 0, "refused");
    EXPECT_FALSE(status.ok);
    EXPECT_EQ(status.status, kept.starts_with("{\"points") ? 1392u : err::service_disabled);
    EXPECT_EQ(testing::read_bytes(file), kept);
  }
}

TEST(StandInPrograms, SchtasksEndsAndDeletesOnlyTasksThatExist) {
  testing::TempDir dir;
  StandInPrograms programs(dir.path() / "scheduled-tasks", dir.path() / "System32");
  const std::vector<std::string> end = {"/End", "/TN", "Tarnvik Rereva Agent"};
  const std::vector<std::string> del = {"/Delete", "/F", "/TN", "Tarnvik Rereva Agent"};
  EXPECT_EQ(programs.run_system_program("schtasks.exe", del)->exit_code, 1u);  // absent by default

  std::filesystem::create_directories(dir.path() / "scheduled-tasks");
  std::ofstream(dir.path() / "scheduled-tasks" / "Tarnvik Rereva Agent").put('\n');
  EXPECT_EQ(programs.run_system_program("schtasks.exe", end)->exit_code, 0u);
  const auto deleted = programs.run_system_program("schtasks.exe", del);
  EXPECT_EQ(deleted->exit_code, 0u);
  EXPECT_EQ(deleted->output, "SUCCESS: The scheduled task \"Tarnvik Rereva Agent\" was successfully deleted.\r\n");
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "scheduled-tasks" / "Tarnvik Rereva Agent"));
  EXPECT_EQ(programs.run_system_program("schtasks.exe", del)->exit_code, 1u);
  EXPECT_EQ(programs.run_system_program("schtasks.exe", end)->exit_code, 1u);
}

TEST(StandInPrograms, TheSystemProgramPathNamesTheProgramInTheSystemFolderWhateverBytesNameIt) {
  struct Case {
    std::string_view what;
    std::string state;
  };
  const Case cases[] = {
      {"a UTF-8 state folder", "state"},
      {"a state folder whose name is not UTF-8", "state-\xFF"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing::TempDir dir;
    const auto state = dir.path() / c.state;
    const auto system = state / "System32";
    testing::write_bytes(system / "icacls.exe", "");
    testing::write_bytes(state / "services" / "Tunnel", "RUNNING");
    StandInPrograms programs(state / "scheduled-tasks", system);

    const auto icacls = programs.system_program_path("icacls.exe");
    ASSERT_TRUE(icacls);
    EXPECT_EQ(text::path_from_utf8(*icacls), system / "icacls.exe");
    EXPECT_TRUE(std::filesystem::exists(text::path_from_utf8(*icacls)));

    // The stand-in's service manager knows its own sc.exe by that path.
    PosixLauncher posix;
    StandInServiceLauncher services(posix, system, state / "services");
    const std::vector<std::string> query{"query", "Tunnel"};
    const auto sc = programs.system_program_path("sc.exe");
    ASSERT_TRUE(sc);
    const auto run = services.run_hidden_bounded(*sc, query, std::chrono::seconds(60));
    ASSERT_TRUE(run) << run.error();
    EXPECT_EQ(run->exit_code, 0u);
    EXPECT_NE(run->out.find("STATE              : 4  RUNNING"), std::string::npos) << run->out;
  }
}

TEST(StandInPrograms, OtherProgramsAreMissingAndOnlyWebAddressesOpen) {
  testing::TempDir dir;
  StandInPrograms programs(dir.path(), dir.path() / "System32");
  EXPECT_EQ(programs.start_system_program("rstrui.exe").error(), err::file_not_found);
  EXPECT_EQ(programs.run_system_program("cmd.exe", {}).error(), err::file_not_found);
  EXPECT_EQ(programs.open_url("file:///etc/passwd").error(), err::invalid_parameter);
  EXPECT_EQ(programs.open_url("javascript:alert(1)").error(), err::invalid_parameter);
}

}  // namespace
}  // namespace tt::platform::linux_backend
