#include "tt/tools/storage_report.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <mutex>

#include "support/file_trees.hpp"
#include "support/private_mounts.hpp"
#include "support/test_platform.hpp"
#include "tt/agent/tool_routes.hpp"
#include "support/tree_files.hpp"

namespace tt::tools {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using testing::write_bytes;

constexpr std::uint64_t MiB = 1'048'576;

// `size` bytes: the tag at the start, then a pattern that depends on the tag and size.
std::string content(std::uint64_t size, std::string_view tag) {
  std::string s(size, '\0');
  for (std::size_t i = 0; i < s.size(); ++i) s[i] = static_cast<char>((i * 31 + tag.size() * 7) % 251);
  s.replace(0, std::min(tag.size(), s.size()), tag.substr(0, s.size()));
  return s;
}

// A sparse file: the tag at the start, zeros after.
void sparse(const fs::path& path, std::uint64_t size, std::string_view tag = {}) {
  write_bytes(path, tag);
  fs::resize_file(path, size);
}

std::string drives_json() {
  return R"([{"root":"C:","label":null,"totalBytes":100,"freeBytes":40},{"root":"D:","label":"Data","totalBytes":7,"freeBytes":1}])";
}

class StorageReportTest : public ::testing::Test {
 protected:
  StorageReportTest() : hooked(native_tree()), tp(testing::TestPlatform::Parts{.file_tree = &hooked}) {
    tp.env.set("USERPROFILE", profile().string());
    tp.launcher.answer("Win32_LogicalDisk", 0, drives_json());
  }
  static platform::FileTree& native_tree() {
    static auto native = platform::make_native_platform();
    return native->platform().file_tree;
  }
  fs::path profile() const { return tp.dir.path() / "profile"; }
  fs::path user(std::string_view rel) const { return profile() / rel; }
  StorageReport report(agent::StorageBody body = {}) { return *agent::agent_storage_report(tp.get(), body); }
  // The files at `paths`, all in `folder`, as a walk of the held folder found them, in
  // the order of `paths`; and that folder as the root they are read from.
  std::pair<std::vector<FoundFile>, std::vector<WalkedRoot>> walked(const fs::path& folder,
                                                                    const std::vector<fs::path>& paths) {
    HeldFolder root{folder.native(), hooked.open_folder(folder, false).value()};
    const FileWalk walk = walk_old_files(tp.time, std::span<const HeldFolder>(&root, 1), any_file, 0ns,
                                         tp.time.monotonic_now() + 1h);
    std::map<NativePath, FoundFile> found;
    for (const FoundFile& f : walk.files) found.emplace(f.path, f);
    std::vector<FoundFile> files;
    for (const fs::path& p : paths) files.push_back(found.at(p.native()));
    return {std::move(files), {{0, std::move(root)}}};
  }
  std::vector<std::vector<std::string>> groups(const StorageReport& r) {
    std::vector<std::vector<std::string>> out;
    for (const auto& g : r.duplicates) {
      std::vector<std::string> paths;
      for (const auto& p : g.paths) paths.push_back(fs::path(p).lexically_relative(profile()).generic_string());
      out.push_back(paths);
    }
    return out;
  }

  testing::HookedFileTree hooked;
  testing::TestPlatform tp;
};

TEST_F(StorageReportTest, DuplicatesAreDistinctFilesOfOneSizeAndContentFromOneMiBUp) {
  const auto same = content(MiB + 10, "same");
  write_bytes(user("Documents/copy a"), same);
  write_bytes(user("Downloads/copy b"), same);
  fs::create_directories(user("Pictures"));
  fs::create_hard_link(user("Documents/copy a"), user("Pictures/hard link of a"));
  const auto small = content(MiB - 1, "small");
  write_bytes(user("Documents/small a"), small);
  write_bytes(user("Documents/small b"), small);
  // Same size, same ends, different middle.
  auto middle = content(MiB + 20, "mid");
  write_bytes(user("Documents/middle a"), middle);
  middle[MiB / 2] ^= 1;
  write_bytes(user("Documents/middle b"), middle);
  const auto three = content(MiB + 30, "three");
  write_bytes(user("Music/three a"), three);
  write_bytes(user("Music/three b"), content(MiB + 30, "other"));
  write_bytes(user("Music/three c"), three);
  // A file with only hard-link names is one file.
  write_bytes(user("Videos/alone"), content(MiB + 40, "alone"));
  fs::create_hard_link(user("Videos/alone"), user("Videos/alone again"));
  // A copy that cannot be read leaves its twin without a partner.
  const auto locked = content(MiB + 50, "locked");
  write_bytes(user("Videos/locked a"), locked);
  write_bytes(user("Videos/locked b"), locked);
  hooked.unreadable.push_back(user("Videos/locked b"));

  const StorageReport r = report();
  EXPECT_EQ(groups(r), (std::vector<std::vector<std::string>>{{"Music/three a", "Music/three c"},
                                                               {"Downloads/copy b", "Documents/copy a"}}));
  EXPECT_EQ(r.duplicates[0].bytes, MiB + 30);
  EXPECT_FALSE(r.truncated);
}

// Reading a file whose data is in the cloud would download it: it is never read, so it
// is in no group, and it still counts where it lies.
TEST_F(StorageReportTest, AFileWhoseDataIsNotOnThisPcIsLeftOutOfTheDuplicatesAndOnlyThere) {
  const auto same = content(MiB + 60, "cloud");
  write_bytes(user("Downloads/a"), same);
  write_bytes(user("Documents/in the cloud"), same);
  write_bytes(user("Music/c"), same);
  hooked.read_failures[user("Documents/in the cloud")] = platform::err::file_offline;

  const StorageReport r = report();
  EXPECT_EQ(groups(r), (std::vector<std::vector<std::string>>{{"Downloads/a", "Music/c"}}));
  ASSERT_EQ(r.folders.size(), 3u);
  EXPECT_EQ(r.folders[1], (FileEntry{user("Documents").string(), MiB + 60}));
  EXPECT_FALSE(r.truncated);
}

TEST_F(StorageReportTest, AFolderReachedAgainThroughALinkHoldsNoCopiesOfItself) {
  const auto photo = content(2 * MiB, "photo");
  write_bytes(user("Documents/Pictures/photo"), photo);
  fs::create_directory_symlink(user("Documents/Pictures"), user("Pictures"));

  const StorageReport r = report();
  EXPECT_TRUE(r.duplicates.empty());
  ASSERT_EQ(r.folders.size(), 2u);
  EXPECT_EQ(r.folders[0], (FileEntry{user("Documents").string(), 2 * MiB}));
  EXPECT_EQ(r.folders[1], (FileEntry{user("Pictures").string(), 2 * MiB}));
}

TEST_F(StorageReportTest, TheWalkNeverCrossesABindMount) {
  testing::TempDir scratch;
  const auto movie = content(2 * MiB, "movie");
  write_bytes(scratch.path() / "elsewhere/movie", movie);
  write_bytes(user("Downloads/movie"), movie);
  write_bytes(user("Documents/note"), "12");
  fs::create_directories(user("Documents/mounted"));
  StorageReport r;
  const auto refused = testing::in_private_mounts([&] {
    ASSERT_EQ(testing::bind_mount(scratch.path() / "elsewhere", user("Documents/mounted")), std::nullopt);
    r = report(agent::StorageBody{0});
  });
  if (refused) GTEST_SKIP() << *refused;
  ASSERT_EQ(r.folders.size(), 2u);
  EXPECT_EQ(r.folders[1], (FileEntry{user("Documents").string(), 2}));
  ASSERT_EQ(r.large_files.size(), 0u);
  EXPECT_TRUE(r.duplicates.empty());
}

TEST_F(StorageReportTest, AFileThatChangesSizeWhileHashedIsLeftOut) {
  const auto same = content(3 * MiB, "grow");
  write_bytes(user("Downloads/a"), same);
  write_bytes(user("Documents/b"), same);
  write_bytes(user("Music/c"), same);
  std::once_flag grown;
  hooked.before_read = [&](const fs::path& p, std::uint64_t offset) {
    if (p == user("Documents/b") && offset >= MiB) {
      std::call_once(grown, [&] { std::ofstream(p, std::ios::app) << "more"; });
    }
  };
  EXPECT_EQ(groups(report()), (std::vector<std::vector<std::string>>{{"Downloads/a", "Music/c"}}));
}

// Between the walk and the reading, what the walked paths name changes: only a file
// still where the walk found it, and still the file it measured, is read.
TEST_F(StorageReportTest, OnlyTheFilesTheWalkFoundAreReadWhateverTheirPathsComeToName) {
  testing::TempDir scratch;
  const fs::path secret = scratch.path() / "secret";
  // One size: a copy pair (twin, Documents/sub/copy), and a file ("other") whose content
  // is that of the secret file that comes to stand in for Documents/sub/copy.
  const auto mine = content(MiB + 100, "mine");
  const auto theirs = content(MiB + 100, "theirs");
  struct Case {
    const char* what;
    std::function<void()> change;
    std::vector<std::vector<std::string>> groups;
  };
  const auto link_in_place = [&](const fs::path& at, const fs::path& to) {
    fs::rename(at, fs::path(at) += "-walked");
    fs::is_directory(to) ? fs::create_directory_symlink(to, at) : fs::create_symlink(to, at);
  };
  const Case cases[] = {
      {"its folder swapped for a link", [&] { link_in_place(user("Documents/sub"), secret / "sub"); }, {}},
      {"the file swapped for a link", [&] { link_in_place(user("Documents/sub/copy"), secret / "sub/copy"); }, {}},
      {"the file replaced by another of the same size",
       [&] {
         write_bytes(user("Documents/sub/new"), theirs);
         fs::rename(user("Documents/sub/new"), user("Documents/sub/copy"));
       },
       {}},
      {"the starting folder swapped for a link", [&] { link_in_place(user("Documents"), secret); },
       {{"Downloads/twin", "Documents/sub/copy"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    write_bytes(user("Downloads/twin"), mine);
    write_bytes(user("Downloads/other"), theirs);
    write_bytes(user("Documents/sub/copy"), mine);
    write_bytes(secret / "sub/copy", theirs);
    // The walks are done once the first file is opened to be read.
    std::once_flag changed;
    hooked.before_open = [&](const fs::path&) { std::call_once(changed, c.change); };
    EXPECT_EQ(groups(report()), c.groups);
    hooked.before_open = nullptr;
    fs::remove_all(profile());
    fs::remove_all(secret);
  }
}

TEST_F(StorageReportTest, TheDeadlinePassingBetweenChunksGivesUpTheSize) {
  const auto same = content(3 * MiB, "slow");
  write_bytes(user("Documents/a"), same);
  write_bytes(user("Documents/b"), same);
  std::once_flag late;
  hooked.before_read = [&](const fs::path&, std::uint64_t offset) {
    if (offset >= MiB) std::call_once(late, [&] { tp.time.advance(2h); });
  };
  const StorageReport r = report();
  EXPECT_TRUE(r.duplicates.empty());
  EXPECT_TRUE(r.truncated);
}

TEST_F(StorageReportTest, TheSearchStopsAtFiftyGroupsButFinishesTheSizeItIsIn) {
  // 49 sizes of one pair each, then one size holding three pairs, then one more pair.
  std::vector<fs::path> paths;
  auto add = [&](std::string name, std::uint64_t size, std::string tag) {
    sparse(user(name), size, tag);
    paths.push_back(user(name));
  };
  for (int k = 0; k < 49; ++k) {
    for (char copy : {'a', 'b'}) add(fmt::format("f/{}{}", k, copy), 2 * MiB - k, fmt::format("k{}", k));
  }
  for (int pair = 0; pair < 3; ++pair) {
    for (char copy : {'a', 'b'}) add(fmt::format("f/three{}{}", pair, copy), 2 * MiB - 49, fmt::format("p{}", pair));
  }
  for (char copy : {'a', 'b'}) add(fmt::format("f/last{}", copy), 2 * MiB - 50, "last");

  const auto [files, roots] = walked(user("f"), paths);
  const auto deadline = tp.time.monotonic_now() + 1h;
  const DuplicateSearch one = find_duplicates(tp.time, files, roots, deadline, 1);
  EXPECT_EQ(one.sets.size(), 52u);
  EXPECT_TRUE(one.truncated);
  EXPECT_EQ(one.sets.back().bytes, 2 * MiB - 49);
  EXPECT_EQ(one.sets.back().files, (std::vector<std::size_t>{102, 103}));
  // Hashing on several threads gives exactly the same answer.
  const DuplicateSearch many = find_duplicates(tp.time, files, roots, deadline, 8);
  EXPECT_EQ(many.sets, one.sets);
  EXPECT_EQ(many.truncated, one.truncated);
}

TEST_F(StorageReportTest, MinLargeBytesIsClampedAndAFileAtTheThresholdIsLarge) {
  sparse(user("Videos/20 GiB"), 21'474'836'480);
  sparse(user("Videos/500 MiB"), 524'288'000, "x");
  sparse(user("Videos/50 MiB"), 52'428'800, "y");
  sparse(user("Videos/under 50 MiB"), 52'428'799, "z");
  struct Case {
    std::uint64_t min;
    std::vector<std::string> names;
  };
  const Case cases[] = {
      {kDefaultMinLargeBytes, {"20 GiB", "500 MiB"}},
      {0, {"20 GiB", "500 MiB", "50 MiB"}},
      {52'428'799, {"20 GiB", "500 MiB", "50 MiB"}},
      {21'474'836'481, {"20 GiB"}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> names;
    for (const auto& f : report({c.min}).large_files) names.push_back(fs::path(f.path).filename().string());
    EXPECT_EQ(names, c.names) << c.min;
  }
}

TEST_F(StorageReportTest, TheReplyListsExistingFoldersInOrderWithTheDrivesLast) {
  write_bytes(user("Pictures/p"), "1234");
  write_bytes(user("Downloads/d"), "12");
  fs::create_directories(user("Desktop"));
  const std::string expected = fmt::format(
      R"({{"drives":[{{"root":"C:","label":null,"totalBytes":100,"freeBytes":40}},{{"root":"D:","label":"Data","totalBytes":7,"freeBytes":1}}],)"
      R"("folders":[{{"path":"{0}/Downloads","bytes":2}},{{"path":"{0}/Desktop","bytes":0}},{{"path":"{0}/Pictures","bytes":4}}],)"
      R"("largeFiles":[],"duplicates":[],"truncated":false}})",
      profile().string());
  EXPECT_EQ(json::to_compact(report()), expected);
}

TEST_F(StorageReportTest, WithoutAProfileNothingIsWalkedAndAFailedDriveQueryLeavesNoDrives) {
  tp.env.unset("USERPROFILE");
  tp.launcher.answer("Win32_LogicalDisk", platform::ChildRun{1, drives_json(), ""});
  testing::FakeLauncher failing;
  failing.answer("Win32_LogicalDisk", platform::ChildRun{1, drives_json(), ""});
  testing::TestPlatform bare(testing::TestPlatform::Parts{.processes = &failing, .file_tree = &hooked});
  bare.env.set("USERPROFILE", "relative\\profile");
  const auto r = agent::agent_storage_report(bare.get(), agent::StorageBody{});
  ASSERT_TRUE(r);
  EXPECT_EQ(json::to_compact(*r), R"({"drives":[],"folders":[],"largeFiles":[],"duplicates":[],"truncated":false})");
  EXPECT_EQ(agent::agent_storage_report(bare.get(), fail("Invalid request: x")).error(), "Invalid request: x");
}

TEST(StorageReportWalks, AWalkOutOfTimeLeavesTheLaterFoldersAtZeroAndTheLargestFilesInWalkOrder) {
  testing::MemoryFileTree tree;
  testing::TestPlatform tp(testing::TestPlatform::Parts{.file_tree = &tree});
  tp.env.set("USERPROFILE", "/p");
  tree.add_folder("/p/Downloads");
  for (int i = 0; i < 151; ++i) tree.add_file(fmt::format("/p/Downloads/f{}", i), (i % 2 ? 60 : 70) * MiB + (i == 150 ? 0 : 1));
  tree.add_folder("/p/Documents");
  tree.add_file("/p/Documents/d", 1);
  tree.add_folder("/p/Music");
  tree.add_file("/p/Music/m", 1);
  tree.on_list = [&](const fs::path& p) {
    if (p == "/p/Documents") tp.time.advance(41s);
  };

  const StorageReport r = *agent::agent_storage_report(tp.get(), agent::StorageBody{0});
  ASSERT_EQ(r.folders.size(), 3u);
  EXPECT_EQ(r.folders[1], (FileEntry{"/p/Documents", 1}));
  EXPECT_EQ(r.folders[2], (FileEntry{"/p/Music", 0}));
  EXPECT_TRUE(r.truncated);
  ASSERT_EQ(r.large_files.size(), kMaxLargeFiles);
  EXPECT_EQ(r.large_files[0].path, "/p/Downloads/f0");
  EXPECT_EQ(r.large_files[1].path, "/p/Downloads/f2");
  EXPECT_EQ(r.large_files[75].path, "/p/Downloads/f150");
  EXPECT_EQ(r.large_files[76].path, "/p/Downloads/f1");
  EXPECT_EQ(r.large_files.back().path, "/p/Downloads/f147") << "the last met of the smallest, f149, is left out";
}

}  // namespace
}  // namespace tt::tools
