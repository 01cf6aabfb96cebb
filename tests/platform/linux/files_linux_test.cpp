// The data folder on the real Linux file system: the folder is its user's alone (0700),
// so are the files written into it (0600), an open folder found there is taken back, and
// a link where the folder should be is refused.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fmt/format.h>

#include <fstream>

#include "files_linux.hpp"
#include "support/temp_dir.hpp"
#include "support/test_platform.hpp"
#include "tt/agent/agent.hpp"
#include "tt/files/atomic_file.hpp"

namespace tt::platform::linux_backend {
namespace {

// The permission bits in octal, "700"; empty when there is nothing at the path.
std::string mode_of(const std::filesystem::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return {};
  return fmt::format("{:o}", st.st_mode & 07777);
}

void make_folder(const std::filesystem::path& path, unsigned mode) {
  std::filesystem::create_directories(path);
  ::chmod(path.c_str(), mode);  // whatever the umask left
}

class PrivateDataFolder : public ::testing::Test {
 protected:
  testing::TempDir dir;
  PosixFileSystem files;
  const std::filesystem::path folder = dir.path() / "ProgramData" / "TarnvikTweaks";
};

TEST_F(PrivateDataFolder, ANewFolderAndTheFilesWrittenIntoItAreTheUsersAlone) {
  ASSERT_TRUE(files.create_protected_directories(folder));
  EXPECT_EQ(mode_of(folder), "700");
  ASSERT_TRUE(files::write_file_atomically(files, folder / "agent-pairings.json", "[]"));
  EXPECT_EQ(mode_of(folder / "agent-pairings.json"), "600");

  // A file an earlier version left readable by everyone is replaced by a private one.
  std::ofstream(folder / "backup.json") << "{}";
  ::chmod((folder / "backup.json").c_str(), 0644);
  ASSERT_TRUE(files::write_file_atomically(files, folder / "backup.json", "{\"nextSeq\":1}"));
  EXPECT_EQ(mode_of(folder / "backup.json"), "600");
}

TEST_F(PrivateDataFolder, AnOpenFolderIsTakenBack) {
  make_folder(folder, 0755);
  ASSERT_TRUE(files.create_protected_directories(folder));
  EXPECT_EQ(mode_of(folder), "700");

  ::chmod(folder.c_str(), 0777);
  ASSERT_TRUE(files.protect_existing_directory(folder));
  EXPECT_EQ(mode_of(folder), "700");

  // Before reading, a missing folder is nothing to protect and stays missing.
  EXPECT_TRUE(files.protect_existing_directory(dir.path() / "absent"));
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "absent"));
}

TEST_F(PrivateDataFolder, ALinkOrAFileWhereTheFolderShouldBeIsRefused) {
  const auto elsewhere = dir.path() / "elsewhere";
  make_folder(elsewhere, 0755);
  std::filesystem::create_directories(folder.parent_path());
  std::filesystem::create_directory_symlink(elsewhere, folder);
  EXPECT_EQ(files.create_protected_directories(folder).error(), err::directory_expected);
  EXPECT_EQ(files.protect_existing_directory(folder).error(), err::directory_expected);
  EXPECT_EQ(mode_of(elsewhere), "755");  // the folder behind the link is left alone

  const auto plain = dir.path() / "plain";
  std::ofstream(plain) << "x";
  EXPECT_EQ(files.create_protected_directories(plain).error(), err::directory_expected);
  EXPECT_EQ(files.protect_existing_directory(plain).error(), err::directory_expected);
}

// Pairing saves through the same folder: what it writes is private, and a link is
// refused with a message that says so.
TEST(PrivatePairings, ThePairingsFileIsPrivateAndALinkedDataFolderIsRefused) {
  const std::string_view site = "https://site.test";
  auto pair = [&](testing::TestPlatform& tp) {
    tp.boxes.answer(box::yes);
    agent::AgentState state(tp.platform, {std::string(site)}, tp.data_dir() / "agent-pairings.json", nullptr, {}, 47999,
                            agent::agent_routes());
    return agent::pair_origin(state, site);
  };

  {
    testing::TestPlatform tp;
    make_folder(tp.data_dir(), 0755);  // made by an earlier version
    const agent::AgentReply reply = pair(tp);
    EXPECT_EQ(reply.status, 200) << reply.body;
    EXPECT_EQ(mode_of(tp.data_dir()), "700");
    EXPECT_EQ(mode_of(tp.data_dir() / "agent-pairings.json"), "600");
  }
  {
    testing::TestPlatform tp;
    const auto elsewhere = tp.dir.path() / "elsewhere";
    make_folder(elsewhere, 0755);
    std::filesystem::create_directory_symlink(elsewhere, tp.data_dir());
    const agent::AgentReply reply = pair(tp);
    EXPECT_EQ(reply.status, 500);
    EXPECT_EQ(reply.body, R"j({"error":"Couldn't save the pairing: The directory name is invalid. (os error 267)"})j");
    EXPECT_TRUE(std::filesystem::is_empty(elsewhere));
  }
}

}  // namespace
}  // namespace tt::platform::linux_backend
