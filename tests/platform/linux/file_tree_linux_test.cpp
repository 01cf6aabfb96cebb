#include "file_tree_linux.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <map>
#include <span>

#include "support/fakes.hpp"
#include "support/file_trees.hpp"
#include "support/private_mounts.hpp"
#include "support/temp_dir.hpp"
#include "support/tree_files.hpp"
#include "tt/tools/file_walk.hpp"

namespace tt::platform::linux_backend {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using testing::read_bytes;
using testing::write_bytes;

class PosixFileTreeTest : public ::testing::Test {
 protected:
  fs::path at(std::string_view rel) const { return dir.path() / rel; }
  std::vector<std::string> walk_names(std::vector<fs::path> starts) {
    const auto w = tools::walk_old_files(tree, time, starts, tools::any_file, 0ns, time.monotonic_now() + 1h);
    std::vector<std::string> out;
    for (const auto& f : w.files) out.push_back(fs::path(f.path).lexically_relative(dir.path()).generic_string());
    std::sort(out.begin(), out.end());
    return out;
  }
  testing::TempDir dir;
  testing::FakeTime time;
  PosixFileTree tree;
};

TEST_F(PosixFileTreeTest, TheWalkListsALinkedStartButNoLinkBelowIt) {
  write_bytes(at("outside/secret"), "s");
  write_bytes(at("real/a"), "aa");
  write_bytes(at("real/sub/b"), "b");
  fs::create_directory_symlink(at("outside"), at("real/to-outside"));
  fs::create_symlink(at("outside/secret"), at("real/file-link"));
  fs::create_directory_symlink(at("real"), at("real/sub/loop"));
  fs::create_directory_symlink(at("real"), at("start-link"));

  EXPECT_EQ(walk_names({at("start-link")}), (std::vector<std::string>{"start-link/a", "start-link/sub/b"}));
  EXPECT_EQ(walk_names({at("real")}), (std::vector<std::string>{"real/a", "real/sub/b"}));
}

TEST_F(PosixFileTreeTest, ListingGivesEachEntrysOwnFacts) {
  write_bytes(at("f/file"), "12345");
  fs::create_directory(at("f/dir"));
  fs::create_symlink(at("f/file"), at("f/link"));
  auto folder = tree.open_folder(at("f"), false);
  ASSERT_TRUE(folder);
  std::map<std::string, FileFacts> seen;
  ASSERT_TRUE((*folder)->list([&](FolderEntry&& e) { seen[e.name] = e.facts; }));
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen["file"].size, 5u);
  EXPECT_FALSE(seen["file"].is_folder);
  EXPECT_TRUE(seen["dir"].is_folder);
  EXPECT_FALSE(seen["dir"].is_name_surrogate());
  EXPECT_EQ(seen["link"].reparse_tag, kReparseTagSymlink);
  const auto written = file_time_from(std::chrono::file_clock::to_sys(fs::last_write_time(at("f/file"))));
  EXPECT_NEAR(static_cast<double>(seen["file"].last_write), static_cast<double>(written), 1.0);
  EXPECT_EQ(seen["file"].identity, testing::open_file_at(tree, at("f/file")).value()->identity());
  // A second listing of the same held folder starts from its beginning again.
  std::size_t again = 0;
  ASSERT_TRUE((*folder)->list([&](FolderEntry&&) { ++again; }));
  EXPECT_EQ(again, 3u);
}

TEST_F(PosixFileTreeTest, ALinkIsRefusedWhereAFolderIsOpenedWithoutFollowing) {
  fs::create_directories(at("real"));
  fs::create_directory_symlink(at("real"), at("link"));
  // However the link is written: the kernel itself follows "link/" and "link/.".
  for (const char* written : {"link", "link/", "link//", "link/."}) {
    EXPECT_EQ(tree.open_folder(at(written), false).error(), err::reparse_point_encountered) << written;
    EXPECT_TRUE(tree.open_folder(at(written), true)) << written;
  }
  for (const char* written : {"real/", "real/."}) EXPECT_TRUE(tree.open_folder(at(written), false)) << written;
  auto parent = tree.open_folder(dir.path(), false);
  ASSERT_TRUE(parent);
  EXPECT_EQ((*parent)->open_subfolder("link").error(), err::reparse_point_encountered);
  EXPECT_TRUE((*parent)->open_subfolder("real"));
}

TEST_F(PosixFileTreeTest, DeletingThroughAHeldFolderNeverReachesWhatALinkNames) {
  write_bytes(at("outside/victim"), "keep");
  fs::create_directories(at("outside/dir"));
  write_bytes(at("held/plain"), "x");
  fs::create_symlink(at("outside/victim"), at("held/file-link"));
  fs::create_directory_symlink(at("outside/dir"), at("held/dir-link"));
  fs::create_directories(at("held/empty"));
  fs::create_directories(at("held/full"));
  write_bytes(at("held/full/x"), "x");
  auto held = tree.open_folder(at("held"), false);
  ASSERT_TRUE(held);
  std::map<std::string, FileIdentity> ids;
  ASSERT_TRUE((*held)->list([&](FolderEntry&& e) { ids[e.name] = e.facts.identity; }));

  EXPECT_TRUE((*held)->delete_file("plain", ids["plain"]));
  EXPECT_FALSE(fs::exists(at("held/plain")));
  EXPECT_EQ((*held)->delete_file("file-link", ids["file-link"]).error(), err::reparse_point_encountered);
  EXPECT_EQ((*held)->delete_file("empty", ids["empty"]).error(), err::access_denied);
  EXPECT_EQ((*held)->remove_empty_subfolder("dir-link").error(), err::reparse_point_encountered);
  EXPECT_EQ((*held)->remove_empty_subfolder("full").error(), err::dir_not_empty);
  EXPECT_TRUE((*held)->remove_empty_subfolder("empty"));
  EXPECT_EQ(read_bytes(at("outside/victim")), "keep");
  EXPECT_TRUE(fs::is_directory(at("outside/dir")));

  // The held folder is renamed away and a link planted in its place: deleting still
  // happens in the folder that was opened.
  fs::rename(at("held"), at("moved"));
  fs::create_directory_symlink(at("outside"), at("held"));
  write_bytes(at("outside/full"), "outside");
  write_bytes(at("moved/y"), "y");
  ASSERT_TRUE((*held)->list([&](FolderEntry&& e) { ids[e.name] = e.facts.identity; }));
  EXPECT_TRUE((*held)->delete_file("y", ids["y"]));
  EXPECT_FALSE(fs::exists(at("moved/y")));
  EXPECT_EQ(read_bytes(at("outside/full")), "outside");
}

TEST_F(PosixFileTreeTest, AFileIsReadInsideItsHeldFolderAndNeverThroughALinkOrAMount) {
  write_bytes(at("outside/secret"), "secret");
  write_bytes(at("outside/plain"), "outside");
  write_bytes(at("held/plain"), "plain");
  write_bytes(at("held/covered"), "covered");
  fs::create_symlink(at("outside/secret"), at("held/file-link"));
  fs::create_directories(at("held/dir"));
  ASSERT_EQ(::mkfifo(at("held/pipe").c_str(), 0600), 0);
  auto held = tree.open_folder(at("held"), false);
  ASSERT_TRUE(held);
  std::map<std::string, FileIdentity> ids;
  ASSERT_TRUE((*held)->list([&](FolderEntry&& e) { ids[e.name] = e.facts.identity; }));
  const auto text_of = [](ReadableFile& f) {
    std::string s(16, '\0');
    s.resize(f.read_at(0, std::as_writable_bytes(std::span(s))).value());
    return s;
  };

  const struct {
    const char* name;
    WinError refused;
  } refusals[] = {{"file-link", err::reparse_point_encountered},
                  {"dir", err::access_denied},
                  {"pipe", err::access_denied},  // refused, never waited on
                  {"missing", err::file_not_found}};
  for (const auto& r : refusals) {
    const auto opened = (*held)->open_file(r.name);
    EXPECT_EQ(opened ? 0u : opened.error(), r.refused) << r.name;
  }

  // The held folder renamed away and a link planted in its place: the file read is still
  // the one in the folder that was opened.
  fs::rename(at("held"), at("moved"));
  fs::create_directory_symlink(at("outside"), at("held"));
  auto plain = (*held)->open_file("plain");
  ASSERT_TRUE(plain);
  EXPECT_EQ((*plain)->identity(), ids["plain"]);
  EXPECT_EQ(text_of(**plain), "plain");

  // A file mounted over one of the folder's files is no file of the folder: refused.
  const auto refused = testing::in_private_mounts([&] {
    ASSERT_EQ(testing::bind_mount(at("outside/secret"), at("moved/covered")), std::nullopt);
    auto mounts_seen = tree.open_folder(at("moved"), false);  // held where the mount is
    ASSERT_TRUE(mounts_seen);
    const auto covered = (*mounts_seen)->open_file("covered");
    EXPECT_EQ(covered ? 0u : covered.error(), err::reparse_point_encountered);
  });
  if (refused) GTEST_SKIP() << "the mounted file: " << *refused;
}

TEST_F(PosixFileTreeTest, OnlyTheFileThatWasJudgedIsDeleted) {
  write_bytes(at("held/old"), "old");
  auto held = tree.open_folder(at("held"), false);
  ASSERT_TRUE(held);
  FileIdentity judged;
  ASSERT_TRUE((*held)->list([&](FolderEntry&& e) { judged = e.facts.identity; }));
  write_bytes(at("held/new"), "new");
  fs::rename(at("held/new"), at("held/old"));
  EXPECT_EQ((*held)->delete_file("old", judged).error(), err::file_not_found);
  EXPECT_EQ(read_bytes(at("held/old")), "new");
}

TEST_F(PosixFileTreeTest, ALineageClimbsFromAFolderToTheTop) {
  fs::create_directories(at("a/b/c"));
  auto c = tree.open_folder(at("a/b/c"), false);
  ASSERT_TRUE(c);
  const auto line = (*c)->lineage();
  ASSERT_TRUE(line);
  const auto id_of = [&](const fs::path& p) { return tree.open_folder(p, false).value()->identity(); };
  ASSERT_GE(line->size(), 4u);
  EXPECT_EQ((*line)[0], (*c)->identity());
  EXPECT_EQ((*line)[1], id_of(at("a/b")));
  EXPECT_EQ((*line)[2], id_of(at("a")));
  EXPECT_EQ((*line)[3], id_of(dir.path()));
  EXPECT_EQ(line->back(), id_of("/"));
}

TEST_F(PosixFileTreeTest, ALineageThroughABindMountClimbsTheFoldersAboveTheOneItShows) {
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, std::string>> binds;  // folder, where it is mounted; in order
    std::string start;
    std::vector<std::string> lineage;  // the test's folders in it, in order
  };
  const Case cases[] = {
      {"the root of a bind mount", {{"Documents/stuff", "elsewhere/alias"}}, "elsewhere/alias",
       {"Documents/stuff", "Documents", ".", "elsewhere"}},
      {"a folder below that root", {{"Documents/stuff", "elsewhere/alias"}}, "elsewhere/alias/deeper",
       {"Documents/stuff/deeper", "Documents/stuff", "Documents", ".", "elsewhere"}},
      {"the top one of two mounts on one mount point",
       {{"Documents/stuff", "elsewhere/alias"}, {"other", "elsewhere/alias"}}, "elsewhere/alias",
       {"other", ".", "elsewhere"}},
      {"the top one of two mounts on one mount point, the other way round",
       {{"other", "elsewhere/alias"}, {"Documents/stuff", "elsewhere/alias"}}, "elsewhere/alias",
       {"Documents/stuff", "Documents", ".", "elsewhere"}},
  };
  // Listed so that a folder's own name comes before any mount of it.
  const char* const folders[] = {".", "Documents", "Documents/stuff", "Documents/stuff/deeper", "other", "elsewhere"};
  for (const char* f : folders) fs::create_directories(at(f));
  fs::create_directories(at("elsewhere/alias"));
  for (const Case& c : cases) {
    const auto refused = testing::in_private_mounts([&] {
      SCOPED_TRACE(c.what);
      for (const auto& [from, onto] : c.binds) ASSERT_EQ(testing::bind_mount(at(from), at(onto)), std::nullopt);
      auto start = tree.open_folder(at(c.start), false);
      ASSERT_TRUE(start);
      const auto line = (*start)->lineage();
      ASSERT_TRUE(line);
      std::vector<std::string> names;
      for (const FileIdentity& id : *line) {
        for (const char* f : folders) {
          if (tree.open_folder(at(f), false).value()->identity() != id) continue;
          names.emplace_back(f);
          break;
        }
      }
      EXPECT_EQ(names, c.lineage);
    });
    if (refused) GTEST_SKIP() << *refused;
  }
}

TEST_F(PosixFileTreeTest, FoldersAboveAMountThatNoOtherMountShowsAreLeftOutOfALineage) {
  // As in a container whose home folder is a host's folder mounted in: nothing shows the
  // host's folders above it.
  fs::create_directories(at("host"));
  fs::create_directories(at("home"));
  const auto refused = testing::in_private_mounts([&] {
    ASSERT_EQ(testing::mount_tmpfs(at("host")), std::nullopt);
    fs::create_directories(at("host/me/Temp"));
    ASSERT_EQ(testing::bind_mount(at("host/me"), at("home")), std::nullopt);
    ASSERT_EQ(testing::detach_mount(at("host")), std::nullopt);
    auto temp = tree.open_folder(at("home/Temp"), false);
    ASSERT_TRUE(temp);
    const auto line = (*temp)->lineage();
    ASSERT_TRUE(line);
    const auto id_of = [&](const fs::path& p) { return tree.open_folder(p, false).value()->identity(); };
    ASSERT_GE(line->size(), 3u);
    EXPECT_EQ((*line)[0], (*temp)->identity());
    EXPECT_EQ((*line)[1], id_of(at("home")));
    EXPECT_EQ((*line)[2], id_of(dir.path()));
    EXPECT_EQ(line->back(), id_of("/"));
  });
  if (refused) GTEST_SKIP() << *refused;
}

TEST_F(PosixFileTreeTest, ABindMountIsAMountPointThatIsNeverOpenedFromItsParent) {
  write_bytes(at("elsewhere/precious"), "p");
  fs::create_directories(at("held/mounted"));
  fs::create_directories(at("held/plain"));
  const auto refused = testing::in_private_mounts([&] {
    ASSERT_EQ(testing::bind_mount(at("elsewhere"), at("held/mounted")), std::nullopt);
    auto held = tree.open_folder(at("held"), false);
    ASSERT_TRUE(held);
    std::map<std::string, FileFacts> seen;
    ASSERT_TRUE((*held)->list([&](FolderEntry&& e) { seen[e.name] = e.facts; }));
    EXPECT_EQ(seen["mounted"].reparse_tag, kReparseTagMountPoint);
    EXPECT_EQ(seen["plain"].reparse_tag, 0u);
    EXPECT_EQ((*held)->open_subfolder("mounted").error(), err::reparse_point_encountered);
    EXPECT_EQ((*held)->remove_empty_subfolder("mounted").error(), err::reparse_point_encountered);
    // The mounted folder is the same folder under another name: one identity.
    auto mounted = tree.open_folder(at("held/mounted"), false);
    ASSERT_TRUE(mounted);
    EXPECT_EQ((*mounted)->identity(), tree.open_folder(at("elsewhere"), false).value()->identity());
  });
  if (refused) GTEST_SKIP() << *refused;
  EXPECT_TRUE(fs::exists(at("elsewhere/precious")));
}

TEST_F(PosixFileTreeTest, HardLinksShareOneIdentity) {
  write_bytes(at("a"), "same");
  write_bytes(at("c"), "same");
  fs::create_hard_link(at("a"), at("b"));
  auto a = testing::open_file_at(tree, at("a"));
  auto b = testing::open_file_at(tree, at("b"));
  auto c = testing::open_file_at(tree, at("c"));
  ASSERT_TRUE(a && b && c);
  EXPECT_EQ((*a)->identity(), (*b)->identity());
  EXPECT_NE((*a)->identity(), (*c)->identity());
  std::byte buf[8];
  EXPECT_EQ((*a)->read_at(1, buf).value(), 3u);
  EXPECT_EQ(static_cast<char>(buf[0]), 'a');
}

TEST_F(PosixFileTreeTest, ResolveFollowsLinks) {
  fs::create_directories(at("real"));
  fs::create_directory_symlink(at("real"), at("link"));
  EXPECT_EQ(tree.resolve(at("link")).value(), fs::canonical(at("real")));
  EXPECT_EQ(tree.open_folder(at("missing"), false).error(), err::file_not_found);
}

}  // namespace
}  // namespace tt::platform::linux_backend
