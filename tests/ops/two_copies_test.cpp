// Two copies of the program applying at once, each a process of its own: the lock beside
// the backup makes one wait for the other's whole load-change-save, so neither save
// replaces the originals the other recorded.

#include <gtest/gtest.h>

#include <future>

#include "fake_settings.hpp"
#include "support/child_process.hpp"
#include "support/fixed_machine_facts.hpp"
#include "support/test_platform.hpp"
#include "support/temp_dir.hpp"
#include "support/test_helper_path.hpp"
#include "tt/ops/ops.hpp"
#include "tt/platform/platform.hpp"
#include "tt/shell/native_info.hpp"
#include "tt/platform/system_errors.hpp"
#include "tt/text/paths.hpp"
#include "tt/tweaks/backup.hpp"

namespace tt::ops {
namespace {

using namespace std::chrono_literals;

TEST(TwoCopies, BothKeepTheirOriginalsWhenOneSavesWhileTheOtherHasLoaded) {
  testing::TempDir dir;
  const std::string program_data = text::path_to_exact_text(dir.path());
  const std::filesystem::path helper = testing::test_program_path("tt_apply_helper");

  // The first copy has loaded the backup (still empty) and is about to save its own.
  testing::ChildProcess first(helper, {program_data, "telemetry", "--hold"}, {.pipe_stdin = true});
  ASSERT_TRUE(first.started());
  ASSERT_TRUE(first.wait_for_line("saving"));
  // The second either comes to the lock while the first holds it, or, were there no lock
  // between them, loads, saves and finishes before the first saves.
  testing::ChildProcess second(helper, {program_data, "services"});
  ASSERT_TRUE(second.started());
  const auto second_came_to = second.wait_for_one_of({"locking", "done applied"});
  ASSERT_TRUE(second_came_to);

  ASSERT_TRUE(first.send_line("go"));
  EXPECT_TRUE(first.wait_for_line("done applied"));
  if (*second_came_to == "locking") {
    EXPECT_TRUE(second.wait_for_line("done applied"));
  }
  EXPECT_EQ(first.wait_exit(60s), 0);
  EXPECT_EQ(second.wait_exit(60s), 0);

  const auto native = platform::make_native_platform();
  const auto backup = tweaks::load_backup(native->platform().files, native->platform().crypto,
                                          native->platform().errors, dir.path() / "TarnvikTweaks" / "backup.json");
  ASSERT_TRUE(backup) << backup.error();
  for (const char* id : {"telemetry", "services"}) {
    ASSERT_TRUE(backup->tweaks.contains(id)) << id << "'s originals were lost";
    EXPECT_FALSE(backup->tweaks.at(id).empty()) << id;
  }
}

// Status and native info only read the backup: while another copy holds the lock for its
// whole apply, they answer at once with the backup as it stands.
TEST(TwoCopies, StatusAndNativeInfoAnswerWhileAnotherCopyHoldsTheLock) {
  testing::TestPlatform tp;
  const std::string program_data = text::path_to_exact_text(tp.dir.path());
  const std::filesystem::path helper = testing::test_program_path("tt_apply_helper");
  // A first apply leaves a backup to read; the second copy then holds the lock.
  {
    testing::ChildProcess first(helper, {program_data, "services"});
    ASSERT_TRUE(first.started());
    ASSERT_TRUE(first.wait_for_line("done applied"));
    EXPECT_EQ(first.wait_exit(60s), 0);
  }
  testing::ChildProcess holder(helper, {program_data, "telemetry", "--hold"}, {.pipe_stdin = true});
  ASSERT_TRUE(holder.started());
  ASSERT_TRUE(holder.wait_for_line("saving"));

  testing::FakeSettings settings([](const std::string&) {});
  Engine engine{tp.platform, settings};
  tweaks::BackupStore store(tp.data_dir() / "backup.json");
  auto status =
      std::async(std::launch::async, [&] { return tweak_statuses(engine, store, {"services", "telemetry"}); });
  auto info = std::async(std::launch::async, [&] {
    return shell::collect_native_info(store, tp.platform, shell::seeded_machine_facts());
  });
  const bool status_answered = status.wait_for(20s) == std::future_status::ready;
  const bool info_answered = info.wait_for(20s) == std::future_status::ready;
  ASSERT_TRUE(holder.send_line("go"));  // lets a status that waited go on too
  EXPECT_TRUE(status_answered) << "status waited for the other copy's lock";
  EXPECT_TRUE(info_answered) << "native info waited for the other copy's lock";
  const auto statuses = status.get();
  ASSERT_TRUE(statuses) << statuses.error();
  EXPECT_TRUE(statuses->at(0).has_backup);
  EXPECT_FALSE(statuses->at(1).has_backup);  // not saved yet when status read the file
  const auto native_info = info.get();
  ASSERT_TRUE(native_info) << native_info.error();
  EXPECT_EQ(native_info->backed_up, std::vector<std::string>{"services"});
  EXPECT_TRUE(holder.wait_for_line("done applied"));
  EXPECT_EQ(holder.wait_exit(60s), 0);
}

}  // namespace
}  // namespace tt::ops
