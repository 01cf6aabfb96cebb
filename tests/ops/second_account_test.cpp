// A user's simulated PC used by a second account: the user applies tweaks, then the
// program runs as root with the user's HOME (as `sudo -E` starts it). The root run stops
// before it touches anything, naming the folder and its owner, so the user's backup stays
// the user's, believed and restored by the user's next run. Each run is a process of its
// own, the user's run as the user nobody (65534); changing user needs root, so the test
// says so and is skipped otherwise.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <map>

#include "support/child_process.hpp"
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
  }

  // One run of the helper in a clean environment whose HOME is the user's, as the user or
  // as root: what it said it did, and its exit code.
  std::pair<std::string, std::optional<int>> run(bool as_user, std::vector<std::string> args) {
    std::vector<std::string> line{"-i", "HOME=" + home.string(), "PATH=/usr/bin:/bin"};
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

}  // namespace
}  // namespace tt::ops
