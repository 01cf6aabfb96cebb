// Two copies of the program at once, each a process of its own, as a user who opens the
// program twice runs it: the lock beside the backup makes one wait for the other's whole
// load-change-save, so neither save replaces the originals the other recorded; a reader
// never takes a file that the other copy's save just put in place for a stranger; two
// saves of one file never undo each other.

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <atomic>
#include <future>
#include <thread>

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
#include "tt/tools/programs.hpp"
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

// What a copy's loop said: the rounds that went wrong, with why, and their count from its
// last line (nothing when it never finished).
struct LoopReport {
  std::vector<std::string> failures;
  std::optional<int> failed;
};

LoopReport finish_loop(testing::ChildProcess& copy, std::string_view what) {
  LoopReport report;
  const std::string failed = std::string(what) + " failed: ";
  const std::string done = "done " + std::string(what) + " ";
  copy.wait_for_line_that(
      [&](const std::string& line) {
        if (line.starts_with(failed)) report.failures.push_back(line.substr(failed.size()));
        if (!line.starts_with(done)) return false;
        report.failed = std::stoi(line.substr(done.size()));
        return true;
      },
      std::chrono::minutes(3));
  return report;
}

std::string first_of(const std::vector<std::string>& failures) { return failures.empty() ? "" : failures.front(); }

// What lies in the data folder beside its files: anything set aside.
std::vector<std::string> set_aside_names(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
    const std::string name = text::path_to_utf8(entry.path().filename());
    if (name.find(".set-aside-") != std::string::npos) names.push_back(name);
  }
  return names;
}

// Status and native info read the backup while another copy applies and restores in a
// loop, replacing the file with every save: the file a reader opened may have no name by
// the time it is judged, and is the program's own all the same. Nothing is set aside and
// every restore finds what its apply saved.
TEST(TwoCopies, StatusAndNativeInfoBesideAnotherCopysApplyAndRestoreLoopSetNothingAside) {
  testing::TestPlatform tp;
  const std::string program_data = text::path_to_exact_text(tp.dir.path());
  testing::ChildProcess loop(testing::test_program_path("tt_apply_helper"),
                             {program_data, "telemetry", "--cycles", "100"});
  ASSERT_TRUE(loop.started());
  std::atomic<bool> finished = false;
  auto looped = std::async(std::launch::async, [&] {
    LoopReport report = finish_loop(loop, "cycles");
    finished = true;
    return report;
  });

  testing::FakeSettings settings([](const std::string&) {});
  Engine engine{tp.platform, settings};
  tweaks::BackupStore store(tp.data_dir() / "backup.json");
  std::vector<std::string> failures;
  int reads = 0;
  while (!finished) {
    if (auto status = tweak_statuses(engine, store, {"telemetry"}); !status) failures.push_back(status.error());
    const auto info = shell::collect_native_info(store, tp.platform, shell::seeded_machine_facts());
    if (!info) failures.push_back(info.error());
    ++reads;
  }
  const LoopReport report = looped.get();
  EXPECT_EQ(report.failed, 0) << first_of(report.failures);
  EXPECT_EQ(failures.size(), 0u) << "of " << reads << " reads, first: " << first_of(failures);
  EXPECT_EQ(set_aside_names(tp.data_dir()), std::vector<std::string>{});
  EXPECT_EQ(loop.wait_exit(60s), 0);
}

// In one process, the protected programs read while the agent saves them: every read
// finds one whole list, never an empty one, never a failure.
TEST(TwoCopies, TheProtectedListReadWhileItIsSavedIsAlwaysWhole) {
  testing::TestPlatform tp;
  const std::vector<std::string> lists[] = {{"alpha.exe"}, {"beta.exe"}};
  ASSERT_TRUE(tools::replace_protected_apps(tp.platform, lists[0]));
  std::atomic<bool> finished = false;
  std::atomic<int> failed_saves = 0;
  std::thread saver([&] {
    for (int n = 0; n < 300; ++n) {
      if (!tools::replace_protected_apps(tp.platform, lists[n % 2])) ++failed_saves;
    }
    finished = true;
  });
  std::vector<std::string> failures;
  int reads = 0;
  while (!finished) {
    ++reads;
    const auto list = tools::load_protected_apps(tp.platform);
    if (!list) {
      failures.push_back(list.error());
    } else if (*list != lists[0] && *list != lists[1]) {
      failures.push_back(fmt::format("read {} names", list->size()));
    }
  }
  saver.join();
  EXPECT_EQ(failed_saves, 0);
  EXPECT_EQ(failures.size(), 0u) << "of " << reads << " reads, first: " << first_of(failures);
  EXPECT_EQ(set_aside_names(tp.data_dir()), std::vector<std::string>{});
}

// Two copies save different protected lists at once, many times: no save fails, neither
// removes nor moves the other's file in progress, and the file ends holding one whole list.
TEST(TwoCopies, SavesOfTheProtectedListByTwoCopiesAtOnceEachSaveWhole) {
  testing::TempDir dir;
  const std::string program_data = text::path_to_exact_text(dir.path());
  const std::filesystem::path helper = testing::test_program_path("tt_apply_helper");
  testing::ChildProcess alpha(helper, {program_data, "alpha", "--protect", "300"});
  testing::ChildProcess beta(helper, {program_data, "beta", "--protect", "300"});
  ASSERT_TRUE(alpha.started() && beta.started());
  for (auto* copy : {&alpha, &beta}) {
    const LoopReport report = finish_loop(*copy, "protect");
    EXPECT_EQ(report.failed, 0) << first_of(report.failures);
    EXPECT_EQ(copy->wait_exit(60s), 0);
  }
  const auto native = platform::make_native_platform();
  const auto saved = native->platform().files.read_file(dir.path() / "TarnvikTweaks" / "protected-apps.json");
  ASSERT_TRUE(saved);
  EXPECT_TRUE(*saved == R"(["alpha.exe"])" || *saved == R"(["beta.exe"])") << *saved;
  EXPECT_EQ(set_aside_names(dir.path() / "TarnvikTweaks"), std::vector<std::string>{});
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "TarnvikTweaks" / "protected-apps.json.tmp"));
}

}  // namespace
}  // namespace tt::ops
