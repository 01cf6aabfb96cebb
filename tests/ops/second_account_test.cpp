// A user's simulated PC used by a second account: the user applies tweaks, then the
// program runs as root with the user's HOME (as `sudo -E` starts it). The root run stops
// before it touches anything, naming the folder and its owner, so the user's backup stays
// the user's, believed and restored by the user's next run. Each run is a process of its
// own, the user's run as the user nobody (65534); changing user needs root, so the test
// says so and is skipped otherwise.

#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <map>

#include "support/child_process.hpp"
#include "support/private_mounts.hpp"
#include "support/temp_dir.hpp"
#include "support/test_helper_path.hpp"
#include "support/tree_files.hpp"
#include "tt/text/paths.hpp"

namespace tt::ops {
namespace {

using namespace std::chrono_literals;

constexpr uid_t kNobody = 65534;
constexpr std::string_view kSetpriv = "/usr/bin/setpriv";

// Everything under `root`: each path with its owner, mode and, for a file, content.
std::map<std::string, std::string> tree(const std::filesystem::path& root) {
  std::map<std::string, std::string> found;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    struct stat st {};
    if (::lstat(entry.path().c_str(), &st) != 0) continue;
    std::string what = fmt::format("{} {:o}", st.st_uid, st.st_mode);
    if (S_ISREG(st.st_mode)) what += " " + testing::read_bytes(entry.path());
    found[entry.path().string()] = std::move(what);
  }
  return found;
}

class SecondAccount : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "running a copy as the user nobody (65534) needs root";
    if (::access(kSetpriv.data(), X_OK) != 0) GTEST_SKIP() << "setpriv (util-linux) is not installed";
    ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
    std::filesystem::create_directory(home);
    ASSERT_EQ(::chown(home.c_str(), kNobody, kNobody), 0);
    std::filesystem::create_directory(roots_home);
  }

  // One run of the helper in a clean environment whose HOME is the user's (unless `env`
  // sets another), with the variables of `env`, as the user or as root: what it said it
  // did, and its exit code.
  std::pair<std::string, std::optional<int>> run(bool as_user, std::vector<std::string> args,
                                                 const std::vector<std::string>& env = {}) {
    std::vector<std::string> line{"-i", "HOME=" + home.string(), "PATH=/usr/bin:/bin"};
    line.insert(line.end(), env.begin(), env.end());
    if (as_user) {
      line.insert(line.end(), {std::string(kSetpriv), "--reuid=65534", "--regid=65534", "--clear-groups"});
    }
    line.push_back(helper.string());
    line.insert(line.end(), args.begin(), args.end());
    testing::ChildProcess child("/usr/bin/env", line);
    if (!child.started()) return {"not started", std::nullopt};
    const std::string said = child.wait_for_line_starting("done ", 30s).value_or("nothing said");
    return {said, child.wait_exit(30s)};
  }

  testing::TempDir dir;
  const std::filesystem::path home = dir.path() / "user";
  const std::filesystem::path roots_home = dir.path() / "root-home";
  const std::filesystem::path helper = testing::test_program_path("tt_apply_helper");
};

TEST_F(SecondAccount, ARootRunOnAUsersFoldersStopsBeforeTouchingThemAndTheUsersBackupStaysTheirs) {
  const auto applied = run(true, {"-", "telemetry"});
  ASSERT_EQ(applied.first, "done applied");
  const std::filesystem::path state = home / ".local" / "state" / "tarnvik-rereva";
  ASSERT_TRUE(std::filesystem::exists(state / "ProgramData" / "TarnvikTweaks" / "backup.json"));
  const auto before = tree(home);

  const auto as_root = run(false, {"-", "telemetry"});
  EXPECT_EQ(as_root.second, 1);
  EXPECT_NE(as_root.first.find(state.string() + " belongs to the user nobody (uid 65534)"), std::string::npos)
      << as_root.first;
  EXPECT_EQ(tree(home), before);  // nothing touched

  const auto restored = run(true, {"-", "telemetry", "--restore"});
  EXPECT_EQ(restored.first, "done restored");
}

// A user who never ran the program has no state folder yet: root makes none in the
// user's HOME.
TEST_F(SecondAccount, ARootRunMakesNothingInAUsersHome) {
  const auto as_root = run(false, {"-", "telemetry"});
  EXPECT_EQ(as_root.second, 1);
  EXPECT_NE(as_root.first.find("belongs to the user nobody (uid 65534)"), std::string::npos) << as_root.first;
  EXPECT_TRUE(std::filesystem::is_empty(home));
}

// ProgramData shared by every account (root's, 1777, as C:\ProgramData is) holds the
// user's data folder. Root, with a HOME of its own, stops before it takes that folder.
TEST_F(SecondAccount, ARootRunStopsBeforeAUsersDataFolderInASharedProgramData) {
  const std::filesystem::path shared = dir.path() / "ProgramData";
  std::filesystem::create_directory(shared);
  ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
  const std::string program_data = "ProgramData=" + shared.string();
  const auto applied = run(true, {"-", "telemetry"}, {program_data});
  ASSERT_EQ(applied.first, "done applied");
  ASSERT_TRUE(std::filesystem::exists(shared / "TarnvikTweaks" / "backup.json"));
  const auto before = tree(shared);

  const auto as_root = run(false, {"-", "telemetry"}, {program_data, "HOME=" + roots_home.string()});
  EXPECT_EQ(as_root.second, 1);
  EXPECT_NE(as_root.first.find((shared / "TarnvikTweaks").string() + " belongs to the user nobody (uid 65534)"),
            std::string::npos)
      << as_root.first;
  EXPECT_EQ(tree(shared), before);  // nothing touched

  const auto restored = run(true, {"-", "telemetry", "--restore"}, {program_data});
  EXPECT_EQ(restored.first, "done restored");
}

// The user keeps a state folder in a folder of root's. Root, given a path to it through
// a folder not made yet and "..", stops before it makes that folder, which would lead
// the path into the user's state folder.
TEST_F(SecondAccount, ARootRunStopsBeforeAUsersStateFolderReachedThroughDotDot) {
  const std::filesystem::path shared = dir.path() / "shared";
  const std::filesystem::path users_state = shared / "user";
  std::filesystem::create_directories(users_state);
  ASSERT_EQ(::chown(users_state.c_str(), kNobody, kNobody), 0);
  const auto applied = run(true, {"-", "telemetry"}, {"TARNVIK_STATE_DIR=" + users_state.string()});
  ASSERT_EQ(applied.first, "done applied");
  ASSERT_TRUE(std::filesystem::exists(users_state / "ProgramData" / "TarnvikTweaks" / "backup.json"));
  const auto before = tree(shared);

  const auto as_root = run(false, {"-", "telemetry"},
                           {"TARNVIK_STATE_DIR=" + (shared / "new" / ".." / "user").string(),
                            "HOME=" + roots_home.string()});
  EXPECT_EQ(as_root.second, 1);
  EXPECT_NE(as_root.first.find(users_state.string() + " belongs to the user nobody (uid 65534)"), std::string::npos)
      << as_root.first;
  EXPECT_EQ(tree(shared), before);  // nothing touched, and no "new" made

  const auto restored = run(true, {"-", "telemetry", "--restore"}, {"TARNVIK_STATE_DIR=" + users_state.string()});
  EXPECT_EQ(restored.first, "done restored");
}

// With HOME unset (a service, `env -i`) root keeps its state in its own home from the
// password database, never in /tmp, where anyone could put folders, links or pipes in
// its way. The run sees a /tmp and a /root of the test's own.
TEST_F(SecondAccount, WithoutHomeARootRunMakesNothingInTmp) {
  const std::filesystem::path tmp = dir.path() / "tmp";
  const std::filesystem::path root_home = dir.path() / "root";
  std::filesystem::create_directory(tmp);
  ASSERT_EQ(::chmod(tmp.c_str(), 01777), 0);
  std::filesystem::create_directory(root_home);
  const passwd* root = ::getpwuid(0);
  ASSERT_NE(root, nullptr);
  // The helper runs from root's home of the test's own: the build it comes from may lie
  // in either folder that the mounts hide.
  std::filesystem::copy_file(helper, root_home / helper.filename());
  const std::filesystem::path helper_there = std::filesystem::path(root->pw_dir) / helper.filename();
  std::pair<std::string, std::optional<int>> result;
  const auto refused = testing::in_private_mounts([&] {
    // Root's home first: the test's folders are in the /tmp that the second one hides.
    for (const auto& [from, onto] : {std::pair{root_home, std::filesystem::path(root->pw_dir)},
                                     std::pair{tmp, std::filesystem::path("/tmp")}}) {
      if (const auto why = testing::bind_mount(from, onto)) {
        result.first = *why;
        return;
      }
    }
    testing::ChildProcess child("/usr/bin/env",
                                {"-i", "PATH=/usr/bin:/bin", helper_there.string(), "-", "telemetry"});
    result = {child.wait_for_line_starting("done ", 30s).value_or("nothing said"), child.wait_exit(30s)};
  });
  if (refused) GTEST_SKIP() << *refused;
  EXPECT_EQ(result.first, "done applied");
  EXPECT_EQ(result.second, 0);
  EXPECT_TRUE(std::filesystem::is_empty(tmp)) << "something was made in /tmp";
  EXPECT_TRUE(std::filesystem::exists(root_home / ".local" / "state" / "tarnvik-rereva" / "ProgramData" /
                                      "TarnvikTweaks" / "backup.json"));
}

}  // namespace
}  // namespace tt::ops
