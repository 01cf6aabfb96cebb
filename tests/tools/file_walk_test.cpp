#include "tt/tools/file_walk.hpp"

#include <gtest/gtest.h>

#include "support/fakes.hpp"
#include "support/file_trees.hpp"

namespace tt::tools {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using testing::FakeEnvironment;
using testing::FakeTime;
using testing::MemoryFileTree;

std::vector<std::string> names(const FileWalk& w) {
  std::vector<std::string> out;
  for (const auto& f : w.files) out.push_back(fs::path(f.path).generic_string());
  return out;
}

std::vector<std::string> names(const std::vector<NativePath>& paths) {
  std::vector<std::string> out;
  for (const auto& p : paths) out.push_back(fs::path(p).generic_string());
  return out;
}

class FileWalkTest : public ::testing::Test {
 protected:
  FileWalk walk(std::vector<fs::path> starts, std::chrono::nanoseconds min_age = 0ns,
                std::chrono::nanoseconds budget = 1h, const FileFilter& filter = any_file) {
    return walk_old_files(tree, time, starts, filter, min_age, time.monotonic_now() + budget);
  }
  MemoryFileTree tree;
  FakeTime time;
};

TEST_F(FileWalkTest, WalksTheLastStartFirstAndEachFoldersSubfoldersLastFoundFirst) {
  tree.add_file("a/1", 1);
  tree.add_folder("a/s1");
  tree.add_file("a/s1/2", 2);
  tree.add_folder("a/s2");
  tree.add_file("a/2", 3);
  tree.add_folder("a/s2/t");
  tree.add_file("a/s2/t/3", 4);
  tree.add_file("a/s2/4", 5);
  tree.add_file("b/5", 6);

  const FileWalk w = walk({"a", "b"});
  EXPECT_EQ(names(w), (std::vector<std::string>{"b/5", "a/1", "a/2", "a/s2/4", "a/s2/t/3", "a/s1/2"}));
  EXPECT_EQ(names(w.subfolders), (std::vector<std::string>{"a/s1", "a/s2", "a/s2/t"}));
  EXPECT_EQ(w.files[0].size, 6u);
  EXPECT_FALSE(w.truncated);
}

TEST_F(FileWalkTest, NameSurrogateReparsePointsAreNeitherEnteredNorCounted) {
  tree.add_folder("a/junction", platform::kReparseTagMountPoint);
  tree.add_file("a/junction/inside", 1);
  tree.add_folder("a/link", platform::kReparseTagSymlink);
  tree.add_folder("a/placeholder", 0x9000001A);  // a cloud placeholder names nothing else
  tree.add_file("a/placeholder/kept", 1);
  tree.add_file("a/plain", 1);

  const FileWalk w = walk({"a"});
  EXPECT_EQ(names(w), (std::vector<std::string>{"a/plain", "a/placeholder/kept"}));
  EXPECT_EQ(names(w.subfolders), (std::vector<std::string>{"a/placeholder"}));
}

TEST_F(FileWalkTest, MissingStartsGiveNothingAndNoStartsGiveAnEmptyWalk) {
  const FileWalk missing = walk({"nowhere"});
  EXPECT_TRUE(missing.files.empty());
  EXPECT_FALSE(missing.truncated);
  tree.listed.clear();
  const FileWalk none = walk({});
  EXPECT_FALSE(none.truncated);
  EXPECT_TRUE(tree.listed.empty());
}

TEST_F(FileWalkTest, FoldersThereButUnreadableAreNamedAndFoldersNotThereAreNot) {
  tree.add_file("a/1", 1);
  for (const char* sub : {"a/denied", "a/busy", "a/gone", "a/linked-since", "b", "c"}) tree.add_folder(sub);
  tree.add_file("a/denied/2", 1);
  tree.add_file("b/3", 1);
  testing::HookedFileTree hooked(tree);
  hooked.open_failures = {{"a/denied", platform::err::access_denied},
                          {"a/busy", platform::err::sharing_violation},
                          {"a/gone", platform::err::file_not_found},
                          {"a/linked-since", platform::err::reparse_point_encountered},
                          {"b", platform::err::access_denied},
                          {"c", platform::err::path_not_found}};
  const fs::path starts[] = {"a", "b", "c"};
  const FileWalk w = walk_old_files(hooked, time, starts, any_file, 0ns, time.monotonic_now() + 1h);
  EXPECT_EQ(names(w), (std::vector<std::string>{"a/1"}));
  std::vector<std::pair<std::string, platform::WinError>> unread;
  for (const UnreadFolder& u : w.unread) unread.emplace_back(fs::path(u.path).generic_string(), u.error);
  EXPECT_EQ(unread, (std::vector<std::pair<std::string, platform::WinError>>{
                        {"b", platform::err::access_denied},
                        {"a/busy", platform::err::sharing_violation},
                        {"a/denied", platform::err::access_denied}}));
  EXPECT_FALSE(w.truncated);
}

TEST_F(FileWalkTest, ADeadlineAlreadyPastListsNothing) {
  tree.add_file("a/1", 1);
  const FileWalk w = walk({"a"}, 0ns, -1ns);
  EXPECT_TRUE(w.files.empty());
  EXPECT_TRUE(w.truncated);
  EXPECT_TRUE(tree.listed.empty());
}

TEST_F(FileWalkTest, TheDeadlineIsTestedOnlyBeforeAFolderIsListed) {
  tree.add_file("a/1", 1);
  tree.add_file("b/1", 1);
  // Time runs out while each folder is listed.
  tree.on_list = [&](const fs::path&) { time.advance(10s); };

  const FileWalk last = walk({"a"}, 0ns, 5s);
  EXPECT_EQ(last.files.size(), 1u);
  EXPECT_FALSE(last.truncated) << "the walk ended before it looked at the clock again";

  const FileWalk two = walk({"a", "b"}, 0ns, 5s);
  EXPECT_EQ(names(two), (std::vector<std::string>{"b/1"}));
  EXPECT_TRUE(two.truncated);
}

TEST_F(FileWalkTest, TheFileLimitStopsOnlyBeforeTheNextFolder) {
  for (std::size_t i = 0; i < kWalkFileLimit + 5; ++i) tree.add_file("big/f" + std::to_string(i), 1);
  tree.add_file("other/f", 1);

  const FileWalk alone = walk({"big"});
  EXPECT_EQ(alone.files.size(), kWalkFileLimit + 5);
  EXPECT_FALSE(alone.truncated);

  const FileWalk more = walk({"other", "big"});
  EXPECT_EQ(more.files.size(), kWalkFileLimit + 5);
  EXPECT_TRUE(more.truncated);
}

TEST_F(FileWalkTest, AgesAreMeasuredFromOneWallClockReading) {
  const std::uint64_t now = time.file_time_now();
  const std::uint64_t hour = 36'000'000'000ULL;
  tree.add_file("a/23h", 1, now - 23 * hour);
  tree.add_file("a/24h", 1, now - 24 * hour);
  tree.add_file("a/25h", 1, now - 25 * hour);
  tree.add_file("a/future", 1, now + hour);

  EXPECT_EQ(names(walk({"a"}, 24h)), (std::vector<std::string>{"a/24h", "a/25h"}));
  EXPECT_EQ(names(walk({"a"}, 0ns)).size(), 4u) << "a future time is age 0, taken only without a minimum";
}

TEST_F(FileWalkTest, TheFilterSeesFullPathsAndDecidesFilesOnly) {
  tree.add_folder("a/keep");
  tree.add_file("a/keep/x.db", 1);
  tree.add_file("a/y.txt", 1);
  std::vector<std::string> asked;
  const FileWalk w = walk({"a"}, 0ns, 1h, [&](const NativePath& p, const platform::FileFacts&) {
    asked.push_back(fs::path(p).generic_string());
    return fs::path(p).extension() == ".db";
  });
  EXPECT_EQ(names(w), (std::vector<std::string>{"a/keep/x.db"}));
  EXPECT_EQ(asked, (std::vector<std::string>{"a/y.txt", "a/keep/x.db"}));
}

TEST(EnvFolder, GivesAbsoluteFoldersWithComponentsAndNothingElse) {
  const fs::path absolute = fs::temp_directory_path();
  FakeEnvironment env;
  env.set("ABS", absolute.string());
  env.set("EMPTY", "");
  env.set("RELATIVE", "relative");
  env.set("ROOTLESS", "\\Windows");  // a root without a drive names no folder on Windows
  env.set("DRIVE_RELATIVE", "C:Windows");
  const std::string_view two[] = {"Microsoft", "Windows"};

  EXPECT_EQ(env_folder(env, "ABS", two), absolute / "Microsoft" / "Windows");
  EXPECT_EQ(env_folder(env, "ABS", {}), absolute);
  for (const char* var : {"UNSET", "EMPTY", "RELATIVE", "ROOTLESS", "DRIVE_RELATIVE"}) {
    EXPECT_EQ(env_folder(env, var, two), std::nullopt) << var;
  }
}

}  // namespace
}  // namespace tt::tools
