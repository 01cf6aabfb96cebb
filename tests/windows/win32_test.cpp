#include <gtest/gtest.h>
#include <windows.h>
#include <aclapi.h>

#include "support/fakes.hpp"
#include "support/temp_dir.hpp"
#include "tt/tweaks/data_folder.hpp"
#include "tt/text/paths.hpp"
#include "win_programs.hpp"
#include "win_system.hpp"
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

TEST(DataDir, FallsBackToTheWindowsProgramDataFolder) {
  testing::FakeEnvironment env;
  EXPECT_EQ(text::path_to_utf8(tweaks::data_dir(env, std::filesystem::path(L"C:\\ProgramData"))),
            "C:\\ProgramData\\TarnvikTweaks");
  env.set("ProgramData", "D:\\Data");
  EXPECT_EQ(text::path_to_utf8(tweaks::data_dir(env, std::filesystem::path(L"C:\\ProgramData"))),
            "D:\\Data\\TarnvikTweaks");
}

}  // namespace
}  // namespace tt::platform::windows

namespace tt::platform::windows {
namespace {

bool running_under_wine() {
  const HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr && ::GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

TEST(ProtectedFolder, IsCreatedForAdministratorsAndSystemOnly) {
  testing::TempDir dir;
  const auto folder = dir.path() / "ProgramData" / "TarnvikTweaks";
  Win32FileSystem files;
  ASSERT_TRUE(files.create_protected_directories(folder));
  ASSERT_TRUE(files.create_protected_directories(folder));  // an existing folder of ours is fine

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

  ASSERT_TRUE(files.write_file(dir.path() / "plain", "x"));
  EXPECT_EQ(files.create_protected_directories(dir.path() / "plain").error(), 267u);  // not a folder

  if (running_under_wine()) {
    GTEST_SKIP() << "Wine does not keep the protected (not inherited) flag of an access list";
  }
  EXPECT_TRUE(control & SE_DACL_PROTECTED);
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
  if (dacl == nullptr || info.AceCount == 0 || running_under_wine()) {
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

}  // namespace
}  // namespace tt::platform::windows
