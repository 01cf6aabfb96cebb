// The native backend's services keep the same contract on every system: the Windows
// build runs these against Win32, the Linux build against its POSIX facilities.

#include <gtest/gtest.h>

#include <chrono>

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

TEST_F(NativeFiles, ReplaceMovesOverAnExistingFile) {
  const auto target = dir.path() / "backup.json";
  const auto temp = dir.path() / "backup.json.tmp";
  ASSERT_TRUE(files.write_file(target, "old"));
  ASSERT_TRUE(files.write_file(temp, "new"));
  ASSERT_TRUE(files.replace_file(temp, target));
  EXPECT_EQ(files.read_file(target).value(), "new");
  EXPECT_EQ(files.read_file(temp).error(), err::file_not_found);
  EXPECT_TRUE(files.flush_directory(dir.path()));  // the move is made to last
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
