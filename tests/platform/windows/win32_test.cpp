#include <gtest/gtest.h>
#include <windows.h>
#include <aclapi.h>

#include <sddl.h>

#include <atomic>
#include <vector>
#include <iostream>
#include <thread>

#include "crypto_win.hpp"
#include "desktop_win.hpp"
#include "environment_win.hpp"
#include "files_win.hpp"
#include "handle.hpp"
#include "programs_win.hpp"
#include "support/fakes.hpp"
#include "support/temp_dir.hpp"
#include "support/test_platform.hpp"
#include "support/wine.hpp"
#include "system_restore_win.hpp"
#include "tt/consent/confirm.hpp"
#include "tt/ops/ops.hpp"
#include "tt/text/paths.hpp"
#include "tt/tweaks/data_folder.hpp"
#include "wide.hpp"

namespace tt::platform::windows {
namespace {

TEST(Win32Environment, TellsUnsetFromEmptyAndReadsUnicode) {
  ASSERT_TRUE(::SetEnvironmentVariableW(L"TT_TEST_VALUE", L"C:\\Program Data \u00e9"));
  ASSERT_TRUE(::SetEnvironmentVariableW(L"TT_TEST_EMPTY", L""));
  const Win32Environment env;
  EXPECT_EQ(env.get("TT_TEST_VALUE"), "C:\\Program Data \xC3\xA9");
  EXPECT_EQ(env.get("TT_TEST_EMPTY"), "");
  EXPECT_EQ(env.get("TT_TEST_NEVER_SET"), std::nullopt);
  const wchar_t lone[] = {L'a', static_cast<wchar_t>(0xD800), 0};
  ASSERT_TRUE(::SetEnvironmentVariableW(L"TT_TEST_LONE", lone));
  EXPECT_EQ(env.get("TT_TEST_LONE"), std::nullopt);
}

}  // namespace
}  // namespace tt::platform::windows

namespace tt::platform::windows {
namespace {

TEST(ProtectedFolder, IsCreatedForAdministratorsAndSystemOnly) {
  testing::TempDir dir;
  const auto folder = dir.path() / "ProgramData" / "TarnvikTweaks";
  Win32FileSystem files;
  ASSERT_TRUE(files.create_protected_directories(folder));
  ASSERT_TRUE(files.create_protected_directories(folder));  // an existing folder of ours is fine
  ASSERT_TRUE(files.protect_existing_directory(folder));
  // Reading from a folder that is not there creates nothing.
  EXPECT_TRUE(files.protect_existing_directory(dir.path() / "absent"));
  EXPECT_EQ(::GetFileAttributesW((dir.path() / "absent").c_str()), INVALID_FILE_ATTRIBUTES);
  ASSERT_TRUE(files.write_file(dir.path() / "plain", "x"));
  EXPECT_EQ(files.create_protected_directories(dir.path() / "plain").error(), 267u);  // not a folder
  EXPECT_EQ(files.protect_existing_directory(dir.path() / "plain").error(), 267u);

  PSECURITY_DESCRIPTOR sd = nullptr;
  PACL dacl = nullptr;
  ASSERT_EQ(::GetNamedSecurityInfoW(folder.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr,
                                    &dacl, nullptr, &sd),
            ERROR_SUCCESS);
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  ::GetSecurityDescriptorControl(sd, &control, &revision);
  ACL_SIZE_INFORMATION info{};
  ::GetAclInformation(dacl, &info, sizeof info, AclSizeInformation);
  ::LocalFree(sd);
  if (dacl == nullptr || info.AceCount == 0) {
    GTEST_SKIP() << "this Windows (Wine) keeps no access list on folders, so there is nothing to check";
  }
  EXPECT_EQ(info.AceCount, 3u);


  if (testing::is_wine()) {
    GTEST_SKIP() << "Wine does not keep the protected (not inherited) flag of an access list";
  }
  EXPECT_TRUE(control & SE_DACL_PROTECTED);

  // A folder the program did not make keeps the access list it inherited, which may let
  // others write, whoever owns it: it is locked down before anything in it is read.
  const auto open = dir.path() / "open";
  ASSERT_TRUE(::CreateDirectoryW(open.c_str(), nullptr));
  ASSERT_TRUE(files.protect_existing_directory(open));
  ASSERT_EQ(::GetNamedSecurityInfoW(open.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr,
                                    &dacl, nullptr, &sd),
            ERROR_SUCCESS);
  ::GetSecurityDescriptorControl(sd, &control, &revision);
  ::GetAclInformation(dacl, &info, sizeof info, AclSizeInformation);
  ::LocalFree(sd);
  EXPECT_TRUE(control & SE_DACL_PROTECTED);
  EXPECT_EQ(info.AceCount, 3u);
}

TEST(ProtectedFolder, APrivateFolderIsForAdministratorsAndSystemAndNoLinkIsFollowed) {
  testing::TempDir dir;
  const auto folder = dir.path() / "route";
  Win32FileSystem files;
  ASSERT_TRUE(files.create_private_directory(folder));
  ASSERT_TRUE(files.create_private_directory(folder));  // an existing folder is taken back
  ASSERT_TRUE(files.write_file(dir.path() / "plain", "x"));
  EXPECT_EQ(files.create_private_directory(dir.path() / "plain").error(), 267u);
  EXPECT_EQ(files.create_private_directory(dir.path() / "absent" / "route").error(), 3u);
  EXPECT_TRUE(files.file_exists(dir.path() / "plain"));
  EXPECT_FALSE(files.file_exists(folder));
  EXPECT_FALSE(files.file_exists(dir.path() / "absent"));

  PSECURITY_DESCRIPTOR sd = nullptr;
  PACL dacl = nullptr;
  ASSERT_EQ(::GetNamedSecurityInfoW(folder.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr,
                                    &dacl, nullptr, &sd),
            ERROR_SUCCESS);
  ACL_SIZE_INFORMATION info{};
  ::GetAclInformation(dacl, &info, sizeof info, AclSizeInformation);
  if (dacl == nullptr || info.AceCount == 0 || testing::is_wine()) {
    ::LocalFree(sd);
    GTEST_SKIP() << "this Windows (Wine) keeps no access list of a program's own on folders (it shows its "
                    "default one), so there is nothing to check";
  }
  // The entries set here: the system and Administrators, and no one else.
  BYTE admins[SECURITY_MAX_SID_SIZE], system[SECURITY_MAX_SID_SIZE];
  DWORD size = sizeof admins;
  ASSERT_TRUE(::CreateWellKnownSid(WinBuiltinAdministratorsSid, nullptr, admins, &size));
  size = sizeof system;
  ASSERT_TRUE(::CreateWellKnownSid(WinLocalSystemSid, nullptr, system, &size));
  int own = 0;
  for (DWORD i = 0; i < info.AceCount; ++i) {
    ACCESS_ALLOWED_ACE* ace = nullptr;
    ASSERT_TRUE(::GetAce(dacl, i, reinterpret_cast<void**>(&ace)));
    if (ace->Header.AceFlags & INHERITED_ACE) continue;
    ++own;
    const PSID sid = &ace->SidStart;
    EXPECT_TRUE(::EqualSid(sid, admins) || ::EqualSid(sid, system)) << i;
  }
  ::LocalFree(sd);
  EXPECT_EQ(own, 2);
  EXPECT_EQ(info.AceCount, 2u);  // nothing inherited from the parent
  if (::CreateSymbolicLinkW((dir.path() / "link").c_str(), folder.c_str(),
                            SYMBOLIC_LINK_FLAG_DIRECTORY | SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE)) {
    EXPECT_EQ(files.create_private_directory(dir.path() / "link").error(), 267u);
  }
}

// Gives the file an access list that lets everyone change it; false when this system
// (Wine) does not keep such a list, so there is nothing to check.
bool let_everyone_change(const std::filesystem::path& path) {
  PSECURITY_DESCRIPTOR sd = nullptr;
  if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(L"D:(A;;FA;;;WD)(A;;FA;;;BA)", SDDL_REVISION_1, &sd,
                                                              nullptr)) {
    return false;
  }
  PACL dacl = nullptr;
  BOOL present = FALSE, defaulted = FALSE;
  ::GetSecurityDescriptorDacl(sd, &present, &dacl, &defaulted);
  std::wstring name = path.wstring();
  const DWORD set = ::SetNamedSecurityInfoW(name.data(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr,
                                            dacl, nullptr);
  ::LocalFree(sd);
  if (set != ERROR_SUCCESS) return false;
  PACL now = nullptr;
  PSECURITY_DESCRIPTOR current = nullptr;
  if (::GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &now,
                              nullptr, &current) != ERROR_SUCCESS) {
    return false;
  }
  BYTE everyone[SECURITY_MAX_SID_SIZE];
  DWORD size = sizeof everyone;
  ::CreateWellKnownSid(WinWorldSid, nullptr, everyone, &size);
  bool kept = false;
  for (DWORD i = 0; now != nullptr && i < now->AceCount; ++i) {
    ACCESS_ALLOWED_ACE* ace = nullptr;
    if (::GetAce(now, i, reinterpret_cast<void**>(&ace)) && ::EqualSid(&ace->SidStart, everyone)) kept = true;
  }
  ::LocalFree(current);
  return kept;
}

// Makes `link` a symbolic link to `target`; false when this system makes none (Wine's
// answers that it made one and makes nothing).
bool make_symlink(const std::filesystem::path& link, const std::filesystem::path& target, DWORD flags = 0) {
  return ::CreateSymbolicLinkW(link.c_str(), target.c_str(), flags | SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE) &&
         ::GetFileAttributesW(link.c_str()) != INVALID_FILE_ATTRIBUTES;
}
constexpr std::string_view kNoSymlink = "this system makes no symbolic link here";

// What a read of a file of the data folder gave: its bytes, or "<not own>" when it found
// something that is not the program's own.
std::string read_text(const SysResult<std::variant<std::string, NotOwn>>& read) {
  if (std::holds_alternative<NotOwn>(*read)) return "<not own>";
  return std::get<std::string>(*read);
}

// Whether a lock found its file not the program's own, and locked nothing.
bool found_not_own(const SysResult<std::variant<std::unique_ptr<FileLock>, NotOwn>>& lock) {
  return std::holds_alternative<NotOwn>(*lock);
}

TEST(Win32OwnFiles, OnlyAFileOfTheProgramsOwnThatNoOneElseMayChangeIsRead) {
  testing::TempDir dir;
  Win32FileSystem files;
  const auto file = dir.path() / "backup.json";
  ASSERT_TRUE(files.write_file(file, "{}"));
  auto read = files.read_own_file(file);
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(read_text(read), "{}");

  ASSERT_TRUE(::CreateDirectoryW((dir.path() / "folder").c_str(), nullptr));
  read = files.read_own_file(dir.path() / "folder");
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(read_text(read), "<not own>");
  EXPECT_EQ(files.read_own_file(dir.path() / "absent.json").error(), static_cast<WinError>(ERROR_FILE_NOT_FOUND));

  if (make_symlink(dir.path() / "link.json", file)) {
    read = files.read_own_file(dir.path() / "link.json");
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(read_text(read), "<not own>");  // a link, even to a file of the program's own
  } else {
    std::cout << "a link to a file is not checked: " << kNoSymlink << "\n";
  }

  if (!let_everyone_change(file)) {
    GTEST_SKIP() << "this Windows (Wine) keeps no access list of a file's own, so no file can let others change it";
  }
  read = files.read_own_file(file);
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(read_text(read), "<not own>");
  const auto lock = files.lock_own_file(file);
  ASSERT_TRUE(lock) << lock.error();
  EXPECT_TRUE(found_not_own(lock));
}

// Gives the file `owner` (a SID in text form, or "self" for the account the test runs as)
// and reads back whether the system kept it.
bool give_file_to(const std::filesystem::path& file, std::wstring_view owner) {
  PSID sid = nullptr;
  std::vector<BYTE> own;
  if (owner == L"self") {
    HANDLE token = nullptr;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) return false;
    DWORD needed = 0;
    ::GetTokenInformation(token, TokenUser, nullptr, 0, &needed);
    own.resize(needed);
    const bool read = needed > 0 && ::GetTokenInformation(token, TokenUser, own.data(), needed, &needed);
    ::CloseHandle(token);
    if (!read) return false;
    sid = reinterpret_cast<TOKEN_USER*>(own.data())->User.Sid;
  } else if (!::ConvertStringSidToSidW(std::wstring(owner).c_str(), &sid)) {
    return false;
  }
  const DWORD set = ::SetNamedSecurityInfoW(const_cast<wchar_t*>(file.c_str()), SE_FILE_OBJECT,
                                            OWNER_SECURITY_INFORMATION, sid, nullptr, nullptr, nullptr);
  PSID kept = nullptr;
  PSECURITY_DESCRIPTOR sd = nullptr;
  const bool same = set == ERROR_SUCCESS &&
                    ::GetNamedSecurityInfoW(file.c_str(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &kept, nullptr,
                                            nullptr, nullptr, &sd) == ERROR_SUCCESS &&
                    kept != nullptr && ::EqualSid(kept, sid);
  if (sd != nullptr) ::LocalFree(sd);
  if (owner != L"self") ::LocalFree(sid);
  return same;
}

// Whose files of the data folder the program believes, by the owner the system gives
// them: the administrators', the system's, its own account's, and any administrator's
// (any run of the program may have written them; under the "object creator" owner policy
// an administrator's run leaves files owned by that account). A second administrator
// account cannot be made here, so that row is checked by reading the code.
TEST(Win32OwnFiles, TheOwnersWhoseFilesAreBelieved) {
  testing::TempDir dir;
  Win32FileSystem files;
  const auto folder = dir.path() / "TarnvikTweaks";
  ASSERT_TRUE(files.create_protected_directories(folder));
  struct Case {
    std::wstring_view owner;
    std::string_view who;
    bool believed;
  };
  const Case cases[] = {
      {L"S-1-5-32-544", "the Administrators group", true},
      {L"S-1-5-18", "the system", true},
      {L"self", "the account the program runs as", true},
      {L"S-1-5-32-545", "the Users group", false},
      {L"S-1-5-21-1-2-3-1001", "a user account this system does not know", false},
  };
  int checked = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.who);
    const auto file = folder / "backup.json";
    ::DeleteFileW(file.c_str());
    ASSERT_TRUE(files.write_file(file, "{}"));
    if (!give_file_to(file, c.owner)) {
      std::cout << "not checked, as this system would not give a file to " << c.who << "\n";
      continue;
    }
    ++checked;
    const auto read = files.read_own_file(file);
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(read_text(read), c.believed ? "{}" : "<not own>");
  }
  if (checked == 0) GTEST_SKIP() << "this system keeps no owner of a file's own";
}

// A second name of a file stands for that file wherever it is: it is no file of the
// data folder's, however it is owned.
TEST(Win32OwnFiles, AFileWithASecondNameIsNotTheProgramsOwn) {
  testing::TempDir dir;
  Win32FileSystem files;
  ASSERT_TRUE(files.write_file(dir.path() / "elsewhere.json", "{}"));
  const auto file = dir.path() / "backup.json";
  if (!::CreateHardLinkW(file.c_str(), (dir.path() / "elsewhere.json").c_str(), nullptr)) {
    GTEST_SKIP() << "this system makes no second name of a file here (error " << ::GetLastError() << ")";
  }
  {
    // What was found is held open until it is let go (to be set aside, say).
    const auto read = files.read_own_file(file);
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(read_text(read), "<not own>");
    const auto lock = files.lock_own_file(file);
    ASSERT_TRUE(lock) << lock.error();
    EXPECT_TRUE(found_not_own(lock));
  }
  ASSERT_TRUE(::DeleteFileW((dir.path() / "elsewhere.json").c_str()));
  const auto alone = files.read_own_file(file);  // its one name now
  ASSERT_TRUE(alone) << alone.error();
  EXPECT_EQ(read_text(alone), "{}");
}

TEST(Win32OwnFiles, ALockFileIsHeldAgainstEveryOtherHandleUntilItGoes) {
  testing::TempDir dir;
  Win32FileSystem files;
  const auto path = dir.path() / "backup.json.lock";
  const auto lock_is_free = [&] {
    Handle other(::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                               nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    OVERLAPPED whole{};
    return other.valid() &&
           ::LockFileEx(other.get(), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &whole);
  };
  {
    auto lock = files.lock_own_file(path);
    ASSERT_TRUE(lock) << lock.error();
    ASSERT_FALSE(found_not_own(lock));
    EXPECT_FALSE(lock_is_free());
  }
  EXPECT_TRUE(lock_is_free());
  EXPECT_EQ(files.lock_own_file(dir.path() / "absent" / "backup.json.lock").error(),
            static_cast<WinError>(ERROR_PATH_NOT_FOUND));
}

TEST(Win32OwnFiles, RenamingToANewNameNeverReplacesAnything) {
  testing::TempDir dir;
  Win32FileSystem files;
  ASSERT_TRUE(files.write_file(dir.path() / "a", "a"));
  ASSERT_TRUE(files.write_file(dir.path() / "b", "b"));
  EXPECT_EQ(files.rename_new(dir.path() / "a", dir.path() / "b").error(), static_cast<WinError>(ERROR_ALREADY_EXISTS));
  EXPECT_EQ(files.read_file(dir.path() / "b").value_or(""), "b");
  ASSERT_TRUE(files.rename_new(dir.path() / "a", dir.path() / "c"));
  EXPECT_EQ(files.read_file(dir.path() / "c").value_or(""), "a");
  EXPECT_FALSE(files.file_exists(dir.path() / "a"));
}

// A link where the data folder should be is set aside, never followed: what it leads to
// is neither read nor given another access list.
TEST(Win32OwnFiles, ALinkInTheDataFoldersPlaceIsSetAsideAndNotFollowed) {
  testing::TempDir dir;
  Win32FileSystem files;
  const auto elsewhere = dir.path() / "elsewhere";
  ASSERT_TRUE(::CreateDirectoryW(elsewhere.c_str(), nullptr));
  ASSERT_TRUE(files.write_file(elsewhere / "backup.json", "{}"));
  const auto folder = dir.path() / "TarnvikTweaks";
  if (!make_symlink(folder, elsewhere, SYMBOLIC_LINK_FLAG_DIRECTORY)) GTEST_SKIP() << kNoSymlink;
  EXPECT_EQ(files.protect_existing_directory(folder).error(), static_cast<WinError>(ERROR_DIRECTORY));
  const tweaks::DataFile found = tweaks::read_data_file(files, Win32Crypto(), folder / "backup.json");
  const auto* moved = std::get_if<tweaks::SetAside>(&found);
  ASSERT_NE(moved, nullptr);
  EXPECT_EQ(moved->to, dir.path() / "TarnvikTweaks.set-aside-1");
  EXPECT_EQ(::GetFileAttributesW(folder.c_str()), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(files.read_file(elsewhere / "backup.json").value_or(""), "{}");
}

TEST(Win32Programs, SystemProgramsAreNamedByTheirFullPathInTheSystemFolder) {
  Win32Programs programs;
  wchar_t system[MAX_PATH];
  const UINT n = ::GetSystemDirectoryW(system, MAX_PATH);
  EXPECT_EQ(programs.system_program_path("sc.exe"), narrow(std::wstring(system, n) + L"\\sc.exe"));
  const auto native = make_native_platform();
  EXPECT_EQ(native->platform().program_files_fallback, std::filesystem::path(L"C:\\Program Files"));
  EXPECT_EQ(native->platform().program_data_fallback, std::filesystem::path(L"C:\\ProgramData"));
}

TEST(Win32Programs, RunsSystemProgramsByFullPathAndCapturesTheirOutput) {
  Win32Programs programs;
  const std::vector<std::string> args = {"/c", "echo", "two words", "&", "exit", "3"};
  const auto run = programs.run_system_program("cmd.exe", args);
  ASSERT_TRUE(run) << run.error();
  EXPECT_EQ(run->exit_code, 3u);
  EXPECT_NE(run->output.find("two words"), std::string::npos) << run->output;
  EXPECT_EQ(programs.run_system_program("tt-no-such-program.exe", {}).error(), static_cast<WinError>(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(programs.start_system_program("tt-no-such-program.exe").error(), static_cast<WinError>(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(programs.open_url("file:///C:/Windows/win.ini").error(), static_cast<WinError>(ERROR_INVALID_PARAMETER));
}

// The first visible top-level window of `thread` of the dialog class (a box is set up
// before it is shown), waiting up to ten seconds for it to appear.
HWND wait_for_box(DWORD thread) {
  for (int i = 0; i < 200; ++i) {
    HWND found = nullptr;
    ::EnumThreadWindows(
        thread,
        [](HWND window, LPARAM out) -> BOOL {
          wchar_t cls[16] = {};
          ::GetClassNameW(window, cls, 16);
          if (std::wstring_view(cls) != L"#32770" || !::IsWindowVisible(window)) return TRUE;
          *reinterpret_cast<HWND*>(out) = window;
          return FALSE;
        },
        reinterpret_cast<LPARAM>(&found));
    if (found != nullptr) return found;
    ::Sleep(50);
  }
  return nullptr;
}

// What the box shows: every text of its static controls, joined.
std::wstring box_text(HWND box) {
  std::wstring text;
  ::EnumChildWindows(
      box,
      [](HWND child, LPARAM out) -> BOOL {
        wchar_t cls[16] = {};
        ::GetClassNameW(child, cls, 16);
        if (std::wstring_view(cls) == L"Static") {
          wchar_t buf[512] = {};
          ::GetWindowTextW(child, buf, 512);
          *reinterpret_cast<std::wstring*>(out) += buf;
        }
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&text));
  return text;
}

// The real MessageBoxW: a second thread finds the box the consent call shows and
// presses a button, as the user would.
TEST(Win32MessageBoxes, TheConsentBoxShowsTheTextAndAnswersAsPressed) {
  wchar_t display[256] = {};
  if (testing::is_wine() && ::GetEnvironmentVariableW(L"DISPLAY", display, 256) == 0) {
    GTEST_SKIP() << "Wine has no display to show a box on; the tests run on one under xvfb-run";
  }
  const DWORD me = ::GetCurrentThreadId();
  for (const int button : {IDYES, IDNO}) {
    SCOPED_TRACE(button);
    std::wstring caption, shown;
    bool topmost = false;
    std::thread presser([&] {
      const HWND box = wait_for_box(me);
      if (box == nullptr) return;  // no box: the call below must then have failed
      wchar_t buf[64] = {};
      ::GetWindowTextW(box, buf, 64);
      caption = buf;
      shown = box_text(box);
      topmost = (::GetWindowLongW(box, GWL_EXSTYLE) & WS_EX_TOPMOST) != 0;
      ::PostMessageW(box, WM_COMMAND, MAKEWPARAM(button, BN_CLICKED),
                     reinterpret_cast<LPARAM>(::GetDlgItem(box, button)));
    });
    Win32MessageBoxes boxes;
    const bool yes = consent::confirm_dialog(boxes, "Apply 2 Windows changes:\n\n- one\n- \xC3\xA9t\xC3\xA9");
    presser.join();
    EXPECT_EQ(yes, button == IDYES);
    EXPECT_EQ(caption, L"Tarnvik Rereva");
    EXPECT_NE(shown.find(L"Apply 2 Windows changes:"), std::wstring::npos);
    EXPECT_NE(shown.find(L"- \u00e9t\u00e9"), std::wstring::npos);  // UTF-8 in, the same characters shown
    // Wine shows the box but does not keep it above other windows (MB_TOPMOST).
    if (!testing::is_wine()) {
      EXPECT_TRUE(topmost);
    }
  }
}

TEST(Win32Elevation, AgreesWithTheTokensMembershipOfAdministrators) {
  BYTE admins[SECURITY_MAX_SID_SIZE];
  DWORD size = sizeof admins;
  ASSERT_TRUE(::CreateWellKnownSid(WinBuiltinAdministratorsSid, nullptr, admins, &size));
  BOOL member = FALSE;
  ASSERT_TRUE(::CheckTokenMembership(nullptr, admins, &member));
  EXPECT_EQ(Win32Elevation().is_user_an_admin(), member != FALSE);
}

// Where System Restore is not installed its library is missing. Every request then
// fails with the load's own error, also after the thread has met other errors since,
// and apply reports it and goes on.
TEST(Win32SystemRestore, AMissingLibraryFailsEveryRequestWithItsOwnError) {
  Win32SystemRestore restore(L"tt-no-such-srclient.dll");
  const auto first = restore.set_restore_point(100, 12, 0, "Before Tarnvik Rereva changes");
  EXPECT_FALSE(first.ok);
  EXPECT_EQ(first.status, static_cast<WinError>(ERROR_MOD_NOT_FOUND));
  ::SetLastError(ERROR_ACCESS_DENIED);
  const auto second = restore.set_restore_point(100, 12, 0, "Before Tarnvik Rereva changes");
  EXPECT_FALSE(second.ok);
  EXPECT_EQ(second.status, static_cast<WinError>(ERROR_MOD_NOT_FOUND));

  testing::TestPlatform tp{{.restore_points = &restore}};
  tweaks::BackupStore store(tp.data_dir() / "backup.json");
  tp.boxes.answer(box::yes);
  auto report = ops::apply_selected_tweaks(tp.platform, store, {"ultimate"}, true, ops::kWindowRequester);
  ASSERT_TRUE(report) << report.error();
  EXPECT_EQ(json::to_compact(report->restore_point), R"j({"Err":"Windows couldn't create a restore point (error 126)"})j");
  EXPECT_EQ(report->results.at(0).outcome, ops::Outcome::unsupported);
}

}  // namespace
}  // namespace tt::platform::windows
