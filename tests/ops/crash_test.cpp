// A process killed in the middle of an apply batch leaves a backup file that loads and
// holds the original of every setting that was written.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

#include "environment_linux.hpp"
#include "fake_settings.hpp"
#include "files_linux.hpp"
#include "support/temp_dir.hpp"
#include "support/test_platform.hpp"

namespace tt::ops {
namespace {

TEST(CrashDuringApply, EveryWrittenSettingHasItsOriginalOnDisk) {
  testing::TempDir dir;
  const auto written_log = dir.path() / "written.txt";
  tweaks::BackupStore store(dir.path() / "TarnvikTweaks" / "backup.json");
  const std::vector<std::string> ids = {"telemetry", "cortana", "lockads", "xbox", "edge", "news", "winopt"};

  for (int kill_after : {1, 4, 9}) {
    SCOPED_TRACE(kill_after);
    std::filesystem::remove_all(store.path.parent_path());
    std::filesystem::remove(written_log);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // The child applies for real against the disk and is killed at its n-th write,
      // after noting (synchronously) which setting it was about to change.
      platform::linux_backend::PosixFileSystem files;
      testing::TestPlatform tp({.files = &files});
      tp.boxes.answer(platform::box::yes);
      platform::Platform& platform = tp.platform;
      int writes = 0;
      testing::FakeSettings settings([&](std::string event) {
        if (event.rfind("write ", 0) != 0) return;
        std::ofstream(written_log, std::ios::app) << event.substr(6) << '\n' << std::flush;
        if (++writes == kill_after) ::raise(SIGKILL);
      });
      Engine engine{platform, settings};
      (void)apply_selected_tweaks(engine, store, ids, false, "Tarnvik Rereva");
      ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);

    const auto native = platform::make_native_platform();
    platform::linux_backend::PosixFileSystem files;
    const platform::WindowsErrorTexts errors;
    auto backup = tweaks::load_backup(files, native->platform().crypto, errors, store.path);
    ASSERT_TRUE(backup) << backup.error();
    std::set<std::string> backed_up;
    for (const auto& [id, saved] : backup->tweaks) {
      for (const auto& s : saved) backed_up.insert(tweaks::display_target(s.target));
    }
    std::ifstream in(written_log);
    int lines = 0;
    for (std::string target; std::getline(in, target); ++lines) EXPECT_TRUE(backed_up.contains(target)) << target;
    EXPECT_EQ(lines, kill_after);
  }
}

}  // namespace
}  // namespace tt::ops
