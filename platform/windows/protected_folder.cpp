// A data folder only administrators and the system may change. The program runs
// elevated and trusts what it reads from its data folder (restore writes the registry
// paths the backup file names), while any user may create folders under ProgramData.

#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

#include <memory>

#include "files_win.hpp"

namespace tt::platform::windows {
namespace {

// Owner Administrators; protected (not inherited) access list: full control for the
// system and Administrators, read and execute for Users; inherited by what is inside.
constexpr wchar_t kProtectedSddl[] = L"O:BAD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;0x1200a9;;;BU)";
// The same without Users: a folder for secrets.
constexpr wchar_t kPrivateSddl[] = L"O:BAD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)";

struct LocalDeleter {
  void operator()(void* p) const { ::LocalFree(p); }
};
using LocalPtr = std::unique_ptr<void, LocalDeleter>;

WinError last_error() { return static_cast<WinError>(::GetLastError()); }

SysResult<LocalPtr> protected_descriptor(const wchar_t* sddl = kProtectedSddl) {
  PSECURITY_DESCRIPTOR sd = nullptr;
  if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl, SDDL_REVISION_1, &sd, nullptr)) {
    return sys_fail(last_error());
  }
  return LocalPtr(sd);
}

bool is_admins_or_system(PSID owner) {
  BYTE admins[SECURITY_MAX_SID_SIZE];
  BYTE system[SECURITY_MAX_SID_SIZE];
  DWORD size = sizeof admins;
  if (!::CreateWellKnownSid(WinBuiltinAdministratorsSid, nullptr, admins, &size)) return false;
  size = sizeof system;
  if (!::CreateWellKnownSid(WinLocalSystemSid, nullptr, system, &size)) return false;
  return ::EqualSid(owner, admins) || ::EqualSid(owner, system);
}

// Rights that change a folder, what is in it, or who may do either.
constexpr ACCESS_MASK kChangingRights = FILE_WRITE_DATA | FILE_APPEND_DATA | FILE_WRITE_EA | FILE_DELETE_CHILD |
                                        FILE_WRITE_ATTRIBUTES | DELETE | WRITE_DAC | WRITE_OWNER | GENERIC_WRITE |
                                        GENERIC_ALL | MAXIMUM_ALLOWED;

// Owned by Administrators or the system, with an access list of its own (not inherited
// from ProgramData, where every user may create files) that lets no one else change it.
// An owner alone is not enough: an administrator's folder may still grant Users write.
bool is_locked_down(PSECURITY_DESCRIPTOR sd, PSID owner, PACL dacl) {
  if (owner == nullptr || !is_admins_or_system(owner)) return false;
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  if (!::GetSecurityDescriptorControl(sd, &control, &revision) || !(control & SE_DACL_PROTECTED)) return false;
  if (dacl == nullptr) return false;  // no list at all: everyone may do anything
  for (DWORD i = 0; i < dacl->AceCount; ++i) {
    void* raw = nullptr;
    if (!::GetAce(dacl, i, &raw)) return false;
    const auto* header = static_cast<const ACE_HEADER*>(raw);
    if (header->AceType == ACCESS_DENIED_ACE_TYPE) continue;
    if (header->AceType != ACCESS_ALLOWED_ACE_TYPE) return false;
    const auto* ace = static_cast<const ACCESS_ALLOWED_ACE*>(raw);
    const PSID who = const_cast<DWORD*>(&ace->SidStart);
    if ((ace->Mask & kChangingRights) != 0 && !is_admins_or_system(who)) return false;
  }
  return true;
}

// Administrators may take ownership of any object once the privilege is enabled.
void enable_take_ownership() {
  HANDLE token = nullptr;
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, &token)) return;
  TOKEN_PRIVILEGES tp{};
  tp.PrivilegeCount = 1;
  tp.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
  if (::LookupPrivilegeValueW(nullptr, L"SeTakeOwnershipPrivilege", &tp.Privileges[0].Luid)) {
    ::AdjustTokenPrivileges(token, FALSE, &tp, 0, nullptr, nullptr);
  }
  ::CloseHandle(token);
}

SysResult<void> take_back(const std::filesystem::path& dir, PSECURITY_DESCRIPTOR sd) {
  PSID owner = nullptr;
  BOOL defaulted = FALSE;
  PACL dacl = nullptr;
  BOOL present = FALSE;
  if (!::GetSecurityDescriptorOwner(sd, &owner, &defaulted) ||
      !::GetSecurityDescriptorDacl(sd, &present, &dacl, &defaulted)) {
    return sys_fail(last_error());
  }
  enable_take_ownership();
  std::wstring name = dir.wstring();
  const DWORD rc = ::SetNamedSecurityInfoW(
      name.data(), SE_FILE_OBJECT,
      OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION, owner, nullptr,
      dacl, nullptr);
  if (rc != ERROR_SUCCESS) return sys_fail(rc);
  return {};
}

}  // namespace

SysResult<void> Win32FileSystem::create_protected_directories(const std::filesystem::path& path) {
  if (path.has_parent_path() && path.parent_path() != path) {
    if (auto parent = create_directories(path.parent_path()); !parent) return parent;
  }
  auto sd = protected_descriptor();
  if (!sd) return sys_fail(sd.error());
  SECURITY_ATTRIBUTES sa{sizeof(SECURITY_ATTRIBUTES), sd->get(), FALSE};
  if (::CreateDirectoryW(path.c_str(), &sa)) return {};
  if (::GetLastError() != ERROR_ALREADY_EXISTS) return sys_fail(last_error());
  return protect_existing_directory(path);
}

SysResult<void> Win32FileSystem::protect_existing_directory(const std::filesystem::path& path) {
  const DWORD attrs = ::GetFileAttributesW(path.c_str());
  if (attrs == INVALID_FILE_ATTRIBUTES) {
    const WinError e = last_error();
    if (e == ERROR_FILE_NOT_FOUND || e == ERROR_PATH_NOT_FOUND) return {};  // nothing there to trust
    return sys_fail(e);
  }
  if (!(attrs & FILE_ATTRIBUTE_DIRECTORY) || (attrs & FILE_ATTRIBUTE_REPARSE_POINT)) {
    return sys_fail(ERROR_DIRECTORY);  // a file, or a link to somewhere else
  }
  PSID owner = nullptr;
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR current = nullptr;
  const DWORD rc = ::GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT,
                                           OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &owner, nullptr,
                                           &dacl, nullptr, &current);
  if (rc != ERROR_SUCCESS) return sys_fail(rc);
  const LocalPtr hold(current);
  if (is_locked_down(current, owner, dacl)) return {};
  auto sd = protected_descriptor();
  if (!sd) return sys_fail(sd.error());
  return take_back(path, sd->get());
}

SysResult<void> Win32FileSystem::create_private_directory(const std::filesystem::path& path) {
  auto sd = protected_descriptor(kPrivateSddl);
  if (!sd) return sys_fail(sd.error());
  SECURITY_ATTRIBUTES sa{sizeof(SECURITY_ATTRIBUTES), sd->get(), FALSE};
  if (::CreateDirectoryW(path.c_str(), &sa)) return {};
  if (::GetLastError() != ERROR_ALREADY_EXISTS) return sys_fail(last_error());
  const DWORD attrs = ::GetFileAttributesW(path.c_str());
  if (attrs == INVALID_FILE_ATTRIBUTES) return sys_fail(last_error());
  if (!(attrs & FILE_ATTRIBUTE_DIRECTORY) || (attrs & FILE_ATTRIBUTE_REPARSE_POINT)) {
    return sys_fail(ERROR_DIRECTORY);  // a file, or a link to somewhere else
  }
  // Whoever made it, it gets the private list now, whatever it held before.
  return take_back(path, sd->get());
}

}  // namespace tt::platform::windows
