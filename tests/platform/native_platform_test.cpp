// The native backend's services keep the same contract on every system: the Windows
// build runs these against Win32, the Linux build against its POSIX facilities.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "support/temp_dir.hpp"
#include "tt/platform/platform.hpp"

namespace tt::platform {
namespace {

class NativeFiles : public ::testing::Test {
 protected:
  std::unique_ptr<NativePlatform> native = make_native_platform();
  FileSystem& files = native->platform().files;
  testing::TempDir dir;
};

TEST_F(NativeFiles, MissingFileAndMissingFolderAreTold) {
  EXPECT_EQ(files.read_file(dir.path() / "absent.json").error(), err::file_not_found);
  EXPECT_EQ(files.read_file(dir.path() / "no-folder" / "absent.json").error(), err::path_not_found);
  EXPECT_EQ(files.remove_file(dir.path() / "absent.json").error(), err::file_not_found);
}

TEST_F(NativeFiles, WrittenBytesReadBackExactly) {
  const std::string bytes("{\n  \"a\": \"\xC3\xA9\"\r\n}\0tail", 18);
  const auto file = dir.path() / "data.json";
  ASSERT_TRUE(files.write_file(file, bytes));
  EXPECT_EQ(files.read_file(file).value(), bytes);
  ASSERT_TRUE(files.write_file(file, "short"));  // truncates
  EXPECT_EQ(files.read_file(file).value(), "short");
}

TEST_F(NativeFiles, ASaveReplacesTheFileWholeAndLeavesNoTemporaryFile) {
  const auto target = dir.path() / "backup.json";
  const auto temp = dir.path() / "backup.json.tmp";
  ASSERT_TRUE(files.save_file(target, "first"));  // a new file
  EXPECT_EQ(files.read_file(target).value(), "first");
  ASSERT_TRUE(files.write_file(temp, "stale, left by a crash"));
  ASSERT_TRUE(files.save_file(target, "second"));
  EXPECT_EQ(files.read_file(target).value(), "second");
  EXPECT_EQ(files.read_file(temp).error(), err::file_not_found);
  const auto read = files.read_own_file(target);
  ASSERT_TRUE(read);
  ASSERT_TRUE(std::holds_alternative<std::string>(*read));
  EXPECT_EQ(std::get<std::string>(*read), "second");
}

// A save that cannot move its file into place leaves the old one as it was, and no
// temporary file behind.
TEST_F(NativeFiles, ASaveThatCannotMoveItsFileIntoPlaceLeavesNoTemporaryFile) {
  const auto target = dir.path() / "backup.json";
  ASSERT_TRUE(files.create_directories(target / "a folder in the way"));
  const auto saved = files.save_file(target, "new");
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().step, SaveFailure::Step::replace);
  EXPECT_TRUE(std::filesystem::is_directory(target / "a folder in the way"));
  EXPECT_EQ(files.read_file(dir.path() / "backup.json.tmp").error(), err::file_not_found);
}

// What stands at the temporary name and cannot be removed is given back for the caller to
// set aside; the file keeps its content.
TEST_F(NativeFiles, AFolderAtTheTemporaryNameBlocksTheSaveUntilItIsSetAside) {
  const auto target = dir.path() / "protected-apps.json";
  const auto temp = dir.path() / "protected-apps.json.tmp";
  ASSERT_TRUE(files.save_file(target, "[]"));
  ASSERT_TRUE(files.create_directories(temp / "inside"));
  auto blocked = files.save_file(target, R"(["obs64.exe"])");
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.error().step, SaveFailure::Step::write);
  ASSERT_NE(blocked.error().blocking, nullptr);
  EXPECT_EQ(files.read_file(target).value(), "[]");
  ASSERT_TRUE(files.set_aside(*blocked.error().blocking, dir.path() / "aside"));
  EXPECT_TRUE(std::filesystem::is_directory(dir.path() / "aside" / "inside"));
  ASSERT_TRUE(files.save_file(target, R"(["obs64.exe"])"));
  EXPECT_EQ(files.read_file(target).value(), R"(["obs64.exe"])");
}

// Two threads saving one file at once each save whole: neither fails for the other, and
// the file ends holding one of the two contents.
TEST_F(NativeFiles, SavesOfOneFileAtOnceNeverMeet) {
  const auto target = dir.path() / "protected-apps.json";
  const std::string lists[] = {std::string(4096, 'a'), std::string(8192, 'b')};
  std::atomic<int> failed = 0;
  const auto save = [&](const std::string& list) {
    for (int n = 0; n < 200; ++n) {
      if (!files.save_file(target, list)) ++failed;
    }
  };
  std::thread first(save, lists[0]);
  std::thread second(save, lists[1]);
  first.join();
  second.join();
  EXPECT_EQ(failed, 0);
  const std::string ended = files.read_file(target).value();
  EXPECT_TRUE(ended == lists[0] || ended == lists[1]);
  EXPECT_EQ(files.read_file(dir.path() / "protected-apps.json.tmp").error(), err::file_not_found);
}

TEST_F(NativeFiles, FoldersAreCreatedWithTheirParentsButNotOverAFile) {
  const auto nested = dir.path() / "a" / "b" / "c";
  ASSERT_TRUE(files.create_directories(nested));
  ASSERT_TRUE(files.create_directories(nested));  // already there
  EXPECT_TRUE(std::filesystem::is_directory(nested));

  ASSERT_TRUE(files.write_file(dir.path() / "plain", "x"));
  EXPECT_FALSE(files.create_directories(dir.path() / "plain"));
  EXPECT_FALSE(files.create_directories(dir.path() / "plain" / "below"));
}

TEST_F(NativeFiles, AFolderDoesNotReadAsAFile) {
  EXPECT_EQ(files.read_file(dir.path()).error(), err::access_denied);
}

TEST(NativeErrors, SystemMessagesHaveNoTrailingLineBreak) {
  auto native = make_native_platform();
  for (WinError code : {err::file_not_found, err::access_denied, err::invalid_parameter}) {
    const std::string text = native->platform().errors.message(code);
    ASSERT_FALSE(text.empty()) << code;
    EXPECT_NE(text.back(), '\n') << code;
    EXPECT_NE(text.back(), '\r') << code;
  }
}

// Whole seconds as the program has always read them: the system clock's seconds since
// 1970, and the same clock the file time reads.
TEST(NativeTime, WholeSecondsAreTheSystemClocksAndTheFileTimes) {
  auto native = make_native_platform();
  const TimeSource& time = native->platform().time;
  const auto clock_seconds = [] {
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(since).count());
  };
  const auto file_time_seconds = [&] { return time.file_time_now() / 10'000'000 - 11'644'473'600; };

  const std::uint64_t clock_before = clock_seconds();
  const std::uint64_t file_before = file_time_seconds();
  const std::uint64_t seconds = time.unix_seconds();
  const std::uint64_t file_after = file_time_seconds();
  const std::uint64_t clock_after = clock_seconds();
  EXPECT_LE(clock_before, seconds);
  EXPECT_LE(seconds, clock_after);
  EXPECT_LE(clock_after - clock_before, 1u);
  EXPECT_LE(file_before, seconds);
  EXPECT_LE(seconds, file_after);
}

}  // namespace
}  // namespace tt::platform
