#include <gtest/gtest.h>
#include <windows.h>
#include <winioctl.h>
#include <winternl.h>

#include <algorithm>
#include <iostream>
#include <map>
#include <optional>
#include <string>

#include "file_tree_win.hpp"
#include "handle.hpp"
#include "support/fakes.hpp"
#include "support/file_trees.hpp"
#include "support/path_forms.hpp"
#include "support/temp_dir.hpp"
#include "support/tree_files.hpp"
#include "support/wine.hpp"
#include "tt/text/paths.hpp"
#include "tt/tools/file_walk.hpp"
#include "tt/tools/storage_report.hpp"

namespace tt::platform::windows {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

using testing::is_wine;
using testing::write_bytes;

// A symbolic link to `target` at `link` that the system follows; else why not.
std::optional<std::string> make_link(const fs::path& link, const fs::path& target, bool folder) {
  constexpr DWORD kUnprivileged = 0x2;  // SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE
  const DWORD flags = kUnprivileged | (folder ? SYMBOLIC_LINK_FLAG_DIRECTORY : 0);
  if (!::CreateSymbolicLinkW(link.c_str(), target.c_str(), flags)) {
    return "this system makes no symbolic link here (error " + std::to_string(::GetLastError()) + ")";
  }
  const DWORD own = ::GetFileAttributesW(link.c_str());
  if (own == INVALID_FILE_ATTRIBUTES || !(own & FILE_ATTRIBUTE_REPARSE_POINT)) {
    return "this system's symbolic link is no reparse point (attributes " + std::to_string(own) + ", error " +
           std::to_string(::GetLastError()) + ")";
  }
  return std::nullopt;
}

class Win32FileTreeTest : public ::testing::Test {
 protected:
  testing::TempDir dir;
  testing::FakeTime time;
  Win32FileTree tree;
};

TEST_F(Win32FileTreeTest, TheWalkFindsEveryFileWithItsSizeAndEveryFolderParentFirst) {
  write_bytes(dir.path() / L"a.txt", "12345");
  write_bytes(dir.path() / L"sub" / L"b.bin", "1");
  write_bytes(dir.path() / L"sub" / L"deeper" / L"\u00e9t\u00e9.txt", "123");
  fs::create_directories(dir.path() / L"empty");
  const fs::path starts[] = {dir.path()};
  const auto w = tools::walk_old_files(tree, time, starts, tools::any_file, 0ns, time.monotonic_now() + 1h);
  std::vector<std::pair<std::wstring, std::uint64_t>> files;
  for (const auto& f : w.files) files.emplace_back(fs::path(f.path).lexically_relative(dir.path()).wstring(), f.size);
  std::sort(files.begin(), files.end());
  EXPECT_EQ(files, (std::vector<std::pair<std::wstring, std::uint64_t>>{
                       {L"a.txt", 5}, {L"sub\\b.bin", 1}, {L"sub\\deeper\\\u00e9t\u00e9.txt", 3}}));
  ASSERT_EQ(w.subfolders.size(), 3u);
  const auto pos = [&](const fs::path& p) { return std::find(w.subfolders.begin(), w.subfolders.end(), p.native()); };
  EXPECT_LT(pos(dir.path() / L"sub"), pos(dir.path() / L"sub" / L"deeper"));
  EXPECT_FALSE(w.truncated);
}

TEST_F(Win32FileTreeTest, AHeldFolderListsEachEntrysOwnFactsAndDeletesOnlyTheFileItListed) {
  write_bytes(dir.path() / L"held" / L"x", "x");
  write_bytes(dir.path() / L"held" / L"f", "abc");
  auto ro = dir.path() / L"held" / L"read-only";
  write_bytes(ro, "r");
  ::SetFileAttributesW(ro.c_str(), FILE_ATTRIBUTE_READONLY);
  fs::create_directories(dir.path() / L"held" / L"empty");
  auto held = tree.open_folder(dir.path() / L"held", false);
  ASSERT_TRUE(held);
  std::map<std::wstring, FileFacts> seen;
  ASSERT_TRUE((*held)->list([&](FolderEntry&& e) { seen[e.name] = e.facts; }));
  ASSERT_EQ(seen.size(), 4u);
  EXPECT_EQ(seen[L"f"].size, 3u);
  EXPECT_GT(seen[L"f"].last_write, 130'000'000'000'000'000ULL);
  EXPECT_TRUE(seen[L"empty"].is_folder);
  EXPECT_EQ(seen[L"f"].identity, testing::open_file_at(tree, dir.path() / L"held" / L"f").value()->identity());
  EXPECT_NE(seen[L"f"].identity, seen[L"x"].identity);
  EXPECT_EQ(tree.open_folder(dir.path() / L"missing", false).error(), err::file_not_found);

  const auto deleted = (*held)->delete_file(L"x", seen[L"x"].identity);
  EXPECT_TRUE(deleted) << (deleted ? 0u : deleted.error());
  EXPECT_FALSE(fs::exists(dir.path() / L"held" / L"x"));
  // A file put under a listed name since is not the file that was listed.
  write_bytes(dir.path() / L"new", "new");
  ASSERT_TRUE(::MoveFileExW((dir.path() / L"new").c_str(), (dir.path() / L"held" / L"f").c_str(),
                            MOVEFILE_REPLACE_EXISTING));
  EXPECT_EQ((*held)->delete_file(L"f", seen[L"f"].identity).error(), err::file_not_found);
  EXPECT_TRUE(fs::exists(dir.path() / L"held" / L"f"));
  // Read-only files go too, through the disposition that ignores the attribute
  // (Windows 10 1809 and later); Wine does not have it.
  const auto read_only = (*held)->delete_file(L"read-only", seen[L"read-only"].identity);
  if (is_wine()) {
    std::cout << "[  SKIPPED ] deleting a read-only file: Wine lacks FILE_DISPOSITION_FLAG_IGNORE_READONLY_ATTRIBUTE"
              << " (error " << (read_only ? 0u : read_only.error()) << ")\n";
  } else {
    EXPECT_TRUE(read_only);
  }
  EXPECT_EQ((*held)->delete_file(L"empty", seen[L"empty"].identity).error(), err::access_denied);
  EXPECT_TRUE((*held)->remove_empty_subfolder(L"empty"));
  EXPECT_FALSE(fs::exists(dir.path() / L"held" / L"empty"));
}

TEST_F(Win32FileTreeTest, ALinkIsRefusedWhereAFolderIsOpenedWithoutFollowingHoweverItIsWritten) {
  fs::create_directories(dir.path() / L"real");
  if (const auto refused = make_link(dir.path() / L"link", dir.path() / L"real", true)) GTEST_SKIP() << *refused;
  for (const wchar_t* written : {L"link", L"link\\", L"link\\\\", L"link/", L"link\\."}) {
    const fs::path path = dir.path().native() + L"\\" + written;
    SCOPED_TRACE(text::path_to_utf8(path));
    const auto held = tree.open_folder(path, false);
    EXPECT_EQ(held ? 0u : held.error(), err::reparse_point_encountered);
    EXPECT_TRUE(tree.open_folder(path, true));
  }
  for (const wchar_t* written : {L"real\\", L"real\\."}) {
    const fs::path path = dir.path().native() + L"\\" + written;
    EXPECT_TRUE(tree.open_folder(path, false)) << text::path_to_utf8(path);
  }
}

TEST_F(Win32FileTreeTest, AFileIsReadInsideItsHeldFolderAndNeverThroughALink) {
  write_bytes(dir.path() / L"outside" / L"secret", "secret");
  write_bytes(dir.path() / L"held" / L"plain", "plain");
  fs::create_directories(dir.path() / L"held" / L"dir");
  auto held = tree.open_folder(dir.path() / L"held", false);
  ASSERT_TRUE(held);
  std::map<std::wstring, FileFacts> seen;
  ASSERT_TRUE((*held)->list([&](FolderEntry&& e) { seen[e.name] = e.facts; }));

  auto plain = (*held)->open_file(L"plain");
  ASSERT_TRUE(plain) << "error " << plain.error();
  EXPECT_EQ((*plain)->identity(), seen[L"plain"].identity);
  std::byte bytes[16];
  EXPECT_EQ((*plain)->read_at(0, bytes).value(), 5u);
  EXPECT_EQ((*held)->open_file(L"dir").error(), err::access_denied);
  EXPECT_EQ((*held)->open_file(L"missing").error(), err::file_not_found);
  if (const auto refused = make_link(dir.path() / L"held" / L"file-link", dir.path() / L"outside" / L"secret", false)) {
    std::cout << "[  SKIPPED ] a link among the held folder's files: " << *refused << "\n";
    return;
  }
  const auto linked = (*held)->open_file(L"file-link");
  EXPECT_EQ(linked ? 0u : linked.error(), err::reparse_point_encountered);
}

TEST_F(Win32FileTreeTest, AFileWhoseDataIsNotOnThisPcIsWalkedButNeverRead) {
  const fs::path away = dir.path() / L"held" / L"away";
  write_bytes(away, "away");
  ::SetFileAttributesW(away.c_str(), FILE_ATTRIBUTE_OFFLINE);
  if (const DWORD kept = ::GetFileAttributesW(away.c_str()); !(kept & FILE_ATTRIBUTE_OFFLINE)) {
    GTEST_SKIP() << "this system keeps no offline attribute on a file (attributes " << kept << ")";
  }
  const fs::path starts[] = {dir.path() / L"held"};
  const auto w = tools::walk_old_files(tree, time, starts, tools::any_file, 0ns, time.monotonic_now() + 1h);
  ASSERT_EQ(w.files.size(), 1u);
  EXPECT_EQ(w.files[0].size, 4u);
  const auto opened = testing::open_file_at(tree, away);
  EXPECT_EQ(opened ? 0u : opened.error(), err::file_offline);
}

}  // namespace

// ntdll's writing of a file's extended attributes, which no Win32 function offers.
extern "C" NTSTATUS NTAPI NtSetEaFile(HANDLE file, PIO_STATUS_BLOCK io, PVOID attributes, ULONG length);

namespace {

// Gives the file one extended attribute; else why not.
std::optional<std::string> give_extended_attribute(const fs::path& file) {
  Handle h(::CreateFileW(file.c_str(), FILE_WRITE_EA, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
  if (!h.valid()) return "the file does not open (error " + std::to_string(::GetLastError()) + ")";
  // FILE_FULL_EA_INFORMATION: no next entry, no flags, the name's and the value's lengths,
  // the name with its terminating zero, then the value.
  struct {
    ULONG next = 0;
    UCHAR flags = 0;
    UCHAR name_length = 4;
    USHORT value_length = 3;
    char name_and_value[8] = {'T', 'T', 'E', 'A', '\0', 'y', 'e', 's'};
  } attribute;
  IO_STATUS_BLOCK io{};
  const NTSTATUS status = NtSetEaFile(h.get(), &io, &attribute, sizeof attribute);
  if (status != 0) {
    return "this system gives a file no extended attributes (status " + std::to_string(status) + ")";
  }
  return std::nullopt;
}

// On an open file, Windows reports extended attributes with the bit that a listing of
// its folder uses for "opening it fetches its data": such a file is read all the same.
TEST_F(Win32FileTreeTest, AFileWithExtendedAttributesIsRead) {
  const fs::path file = dir.path() / L"held" / L"with-attributes";
  write_bytes(file, "data");
  if (const auto refused = give_extended_attribute(file)) GTEST_SKIP() << *refused;
  const auto opened = testing::open_file_at(tree, file);
  ASSERT_TRUE(opened) << "error " << opened.error();
  std::byte bytes[8];
  EXPECT_EQ((*opened)->read_at(0, bytes).value_or(0), 4u);
}

// Compressed by the system (as it compresses its own files and installed programs to
// save space): a reparse point whose content only its filter gives.
std::optional<std::string> compress(const fs::path& file) {
  Handle h(::CreateFileW(file.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr));
  if (!h.valid()) return "the file to compress does not open (error " + std::to_string(::GetLastError()) + ")";
  struct {
    WOF_EXTERNAL_INFO wof;
    FILE_PROVIDER_EXTERNAL_INFO_V1 file;
  } backing{{WOF_CURRENT_VERSION, WOF_PROVIDER_FILE},
            {FILE_PROVIDER_CURRENT_VERSION, FILE_PROVIDER_COMPRESSION_XPRESS4K, 0}};
  DWORD n = 0;
  if (!::DeviceIoControl(h.get(), FSCTL_SET_EXTERNAL_BACKING, &backing, sizeof backing, nullptr, 0, &n, nullptr)) {
    return "this system compresses no file here (error " + std::to_string(::GetLastError()) + ")";
  }
  return std::nullopt;
}

TEST_F(Win32FileTreeTest, ACompressedFileIsReadAsThePlainFileItIs) {
  std::string body(1'048'576 + 7, '\0');
  for (std::size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>('a' + i % 7);
  write_bytes(dir.path() / L"plain", body);
  write_bytes(dir.path() / L"compressed", body);
  if (const auto refused = compress(dir.path() / L"compressed")) GTEST_SKIP() << *refused;
  const tools::HeldFolder root{dir.path().native(), tree.open_folder(dir.path(), false).value()};
  const auto walk = tools::walk_old_files(time, std::span<const tools::HeldFolder>(&root, 1), tools::any_file, 0ns,
                                          time.monotonic_now() + 1h);
  ASSERT_EQ(walk.files.size(), 2u);
  EXPECT_EQ(walk.files[0].size, body.size());
  EXPECT_EQ(walk.files[1].size, body.size());
  const tools::WalkedRoot roots[] = {{0, root}};
  const auto found = tools::find_duplicates(time, walk.files, roots, time.monotonic_now() + 1h, 1);
  ASSERT_EQ(found.sets.size(), 1u);
  EXPECT_EQ(found.sets[0].files, (std::vector<std::size_t>{0, 1}));
}

TEST_F(Win32FileTreeTest, ALineageClimbsFromAFolderToTheTopOfItsVolume) {
  fs::create_directories(dir.path() / L"a" / L"b");
  auto b = tree.open_folder(dir.path() / L"a" / L"b", false);
  ASSERT_TRUE(b);
  const auto line = (*b)->lineage();
  ASSERT_TRUE(line) << line.error();
  const auto id_of = [&](const fs::path& p) { return tree.open_folder(p, false).value()->identity(); };
  ASSERT_GE(line->size(), 3u);
  EXPECT_EQ((*line)[0], (*b)->identity());
  EXPECT_EQ((*line)[1], id_of(dir.path() / L"a"));
  EXPECT_EQ((*line)[2], id_of(dir.path()));
  EXPECT_EQ(line->back(), id_of(dir.path().root_path()));
}

// The climb goes by the name the system gives the folder, whichever name opened it; a
// share's is "\\server\share\…", whose server is no folder.
TEST_F(Win32FileTreeTest, ALineageIsTheSameWhicheverNameTheFolderWasOpenedBy) {
  const fs::path plain = dir.path() / L"a" / L"b";
  fs::create_directories(plain);
  const auto expected = tree.open_folder(plain, false).value()->lineage();
  ASSERT_TRUE(expected) << "error " << expected.error();
  for (const testing::PathForm& form : testing::other_forms_of(plain)) {
    SCOPED_TRACE(form.what);
    auto held = tree.open_folder(form.path, false);
    if (!held) {
      std::cout << "[  SKIPPED ] " << form.what << ": this system cannot open " << text::path_to_utf8(form.path)
                << " (error " << held.error() << ")\n";
      continue;
    }
    const auto line = (*held)->lineage();
    ASSERT_TRUE(line) << "error " << line.error();
    EXPECT_EQ(*line, *expected);
  }
}

TEST_F(Win32FileTreeTest, CopiesAreFoundAndASecondNameOfOneFileIsNot) {
  const std::string body(1'048'576 + 5, 'q');
  write_bytes(dir.path() / L"a", body);
  write_bytes(dir.path() / L"b", body);
  if (!::CreateHardLinkW((dir.path() / L"c").c_str(), (dir.path() / L"a").c_str(), nullptr)) {
    GTEST_SKIP() << "this system makes no hard links here (error " << ::GetLastError() << ")";
  }
  // As the walk of the held folder found them, in the order a, c, b.
  const tools::HeldFolder root{dir.path().native(), tree.open_folder(dir.path(), false).value()};
  const auto walk = tools::walk_old_files(time, std::span<const tools::HeldFolder>(&root, 1), tools::any_file, 0ns,
                                          time.monotonic_now() + 1h);
  std::vector<tools::FoundFile> files;
  for (const wchar_t* name : {L"a", L"c", L"b"}) {
    const auto f = std::find_if(walk.files.begin(), walk.files.end(),
                                [&](const tools::FoundFile& w) { return w.path == (dir.path() / name).native(); });
    ASSERT_NE(f, walk.files.end());
    files.push_back(*f);
  }
  const tools::WalkedRoot roots[] = {{0, root}};
  const auto found = tools::find_duplicates(time, files, roots, time.monotonic_now() + 1h, 2);
  ASSERT_EQ(found.sets.size(), 1u);
  EXPECT_EQ(found.sets[0].files, (std::vector<std::size_t>{0, 2}));
}

}  // namespace
}  // namespace tt::platform::windows
