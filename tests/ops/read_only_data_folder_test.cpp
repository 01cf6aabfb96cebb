// Status and native info on a data folder the program cannot write to: a drive mounted
// read-only, or one that is full. They only read the backup, so they work there as
// anywhere, and leave nothing behind (no lock file) once the drive can be written again.
// The drive is a small file system of the test's own, mounted where only the test's
// thread sees it; making it needs root, so the test says so and is skipped otherwise.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <cstring>
#include <functional>

#include "fake_settings.hpp"
#include "fd.hpp"
#include "support/fixed_machine_facts.hpp"
#include "support/private_mounts.hpp"
#include "support/test_platform.hpp"
#include "tt/ops/ops.hpp"
#include "tt/shell/native_info.hpp"
#include "tt/tweaks/backup.hpp"

namespace tt::ops {
namespace {

using platform::linux_backend::Fd;

std::optional<std::string> remount(const std::filesystem::path& at, bool read_only) {
  const unsigned long flags = MS_REMOUNT | (read_only ? MS_RDONLY : 0);
  if (::mount(nullptr, at.c_str(), nullptr, flags, nullptr) != 0) {
    return fmt::format("remount of {} {}: {}", at.string(), read_only ? "read-only" : "writable", std::strerror(errno));
  }
  return std::nullopt;
}

// Fills the file system at `at` until it takes no more files and no more bytes.
void fill(const std::filesystem::path& at) {
  const std::string big = (at / "filler").string();
  Fd fd(::open(big.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
  ASSERT_GE(fd.get(), 0) << std::strerror(errno);
  const std::string block(1 << 16, 'x');
  while (::write(fd.get(), block.data(), block.size()) > 0) {
  }
  ASSERT_EQ(errno, ENOSPC);
  for (int n = 0;; ++n) {
    const std::string name = (at / fmt::format("filler-{}", n)).string();
    Fd more(::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (more.get() < 0) {
      ASSERT_EQ(errno, ENOSPC);
      return;
    }
  }
}

TEST(ReadOnlyDataFolder, StatusAndNativeInfoReadABackupTheyCannotWriteBeside) {
  if (::geteuid() != 0) GTEST_SKIP() << "a file system of the test's own needs root";
  struct Case {
    std::string_view what;
    bool keep_lock_file;  // the one the apply left
    bool read_only;       // else full
    mode_t folder_mode = 0700;
  };
  const Case cases[] = {
      {"read-only, with the lock file the apply left", true, true},
      {"read-only, with no lock file yet", false, true},
      // A folder of the program's own that lets others in but lets no one else change it:
      // nothing on the drive changes, so there is nothing to take back.
      {"read-only, in a folder others may enter", false, true, 0755},
      {"full, with no lock file yet", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing::TestPlatform tp;
    const std::filesystem::path drive = tp.dir.path();
    const std::filesystem::path lock_file = tweaks::backup_lock_path(tp.data_dir() / "backup.json");
    std::optional<std::string> skipped;
    const auto refused = testing::in_private_mounts([&] {
      // Few files, so that it fills at once.
      if (::mount("tmpfs", drive.c_str(), "tmpfs", 0, "size=256k,nr_inodes=16") != 0) {
        skipped = fmt::format("tmpfs mount onto {}: {}", drive.string(), std::strerror(errno));
        return;
      }
      testing::FakeSettings settings([](const std::string&) {});
      Engine engine{tp.platform, settings};
      tweaks::BackupStore store(tp.data_dir() / "backup.json");
      tp.boxes.answer(platform::box::yes);
      const auto applied = apply_selected_tweaks(engine, store, {"telemetry"}, false, "Tarnvik Rereva");
      ASSERT_TRUE(applied) << applied.error();
      ASSERT_TRUE(std::filesystem::exists(lock_file));
      if (!c.keep_lock_file) std::filesystem::remove(lock_file);
      ASSERT_EQ(::chmod(tp.data_dir().c_str(), c.folder_mode), 0);
      if (c.read_only) {
        if ((skipped = remount(drive, true))) return;
      } else {
        fill(drive);
      }

      const auto status = tweak_statuses(engine, store, {"telemetry"});
      ASSERT_TRUE(status) << status.error();
      EXPECT_EQ(status->at(0).state, TweakState::applied);
      EXPECT_TRUE(status->at(0).has_backup);
      const auto info = shell::collect_native_info(store, tp.platform, shell::seeded_machine_facts());
      ASSERT_TRUE(info) << info.error();
      EXPECT_EQ(info->backed_up, std::vector<std::string>{"telemetry"});

      // A change there fails, told as the drive's being read-only rather than as access.
      if (c.read_only) {
        tp.boxes.answer(platform::box::yes);
        const auto again = apply_selected_tweaks(engine, store, {"cortana"}, false, "Tarnvik Rereva");
        const std::string said = again ? again->results.at(0).message.value_or("") : again.error();
        EXPECT_NE(said.find("The media is write protected. (os error 19)"), std::string::npos) << said;
      }

      if (c.read_only && (skipped = remount(drive, false))) return;
      EXPECT_EQ(std::filesystem::exists(lock_file), c.keep_lock_file);  // nothing was made
    });
    if (refused) GTEST_SKIP() << *refused;
    if (skipped) GTEST_SKIP() << *skipped;
  }
}

}  // namespace
}  // namespace tt::ops
