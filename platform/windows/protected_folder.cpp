// A data folder only administrators and the system may change, and the files in it the
// program believes. The program runs elevated and trusts what it reads from its data
// folder (restore writes the registry paths the backup file names), while any user may
// create folders under ProgramData, and so the folder and the files in it before the
// program's first run. Everything is checked and changed through a handle opened without
// following a reparse point, never by name: a junction put in a folder's place between a
// check and a change is then never what is changed.

#include <windows.h>
#include <aclapi.h>
#include <lm.h>
#include <sddl.h>

#include <map>
#include <memory>
#include <optional>
#include <mutex>
#include <string>
#include <vector>

#include "files_win.hpp"
#include "handle.hpp"

namespace tt::platform::windows {
namespace {

// Owner Administrators; protected (not inherited) access list: full control for the
// system and Administrators, read and execute for Users; inherited by what is inside.
constexpr wchar_t kProtectedSddl[] = L"O:BAD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;0x1200a9;;;BU)";
// The same without Users: a folder for secrets.
constexpr wchar_t kPrivateSddl[] = L"O:BAD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)";
// A lock file only the system and Administrators may open, so that no one else can hold
// its lock; its owner is the one the process gives what it creates.
constexpr wchar_t kLockFileSddl[] = L"D:P(A;;FA;;;SY)(A;;FA;;;BA)";

struct LocalDeleter {
  void operator()(void* p) const { ::LocalFree(p); }
};
using LocalPtr = std::unique_ptr<void, LocalDeleter>;

WinError last_error() { return static_cast<WinError>(::GetLastError()); }

SysResult<LocalPtr> descriptor(const wchar_t* sddl) {
  PSECURITY_DESCRIPTOR sd = nullptr;
  if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl, SDDL_REVISION_1, &sd, nullptr)) {
    return sys_fail(last_error());
  }
  return LocalPtr(sd);
}

// An account's name as "<domain>\<name>", and what kind of account it is.
struct AccountName {
  std::wstring qualified;
  std::wstring name;
  SID_NAME_USE use = SidTypeUnknown;
};

std::optional<AccountName> account_name(PSID sid) {
  DWORD name_size = 0;
  DWORD domain_size = 0;
  SID_NAME_USE use = SidTypeUnknown;
  ::LookupAccountSidW(nullptr, sid, nullptr, &name_size, nullptr, &domain_size, &use);
  if (name_size == 0) return std::nullopt;
  std::wstring name(name_size, L'\0');
  std::wstring domain(domain_size, L'\0');
  if (!::LookupAccountSidW(nullptr, sid, name.data(), &name_size, domain.data(), &domain_size, &use)) {
    return std::nullopt;
  }
  name.resize(name_size);
  domain.resize(domain_size);
  return AccountName{domain.empty() ? name : domain + L"\\" + name, name, use};
}

// The accounts whose files and folders the program believes: the administrators, the
// system, the account the program runs as, and every other account that is an
// administrator. The program always runs elevated, so any administrator's run of it may
// have written the data folder's files; under the "object creator" owner policy those
// files are owned by that administrator's own account rather than by the group.
class TrustedAccounts {
 public:
  TrustedAccounts() {
    DWORD size = sizeof admins_;
    admins_ok_ = ::CreateWellKnownSid(WinBuiltinAdministratorsSid, nullptr, admins_, &size);
    size = sizeof system_;
    system_ok_ = ::CreateWellKnownSid(WinLocalSystemSid, nullptr, system_, &size);
    if (admins_ok_) {
      if (auto name = account_name(admins_)) admins_name_ = name->name;
    }
    HANDLE token = nullptr;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) return;
    DWORD needed = 0;
    ::GetTokenInformation(token, TokenUser, nullptr, 0, &needed);
    std::vector<BYTE> buffer(needed);
    if (needed > 0 && ::GetTokenInformation(token, TokenUser, buffer.data(), needed, &needed)) {
      const PSID sid = reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid;
      self_.assign(static_cast<BYTE*>(sid), static_cast<BYTE*>(sid) + ::GetLengthSid(sid));
    }
    ::CloseHandle(token);
  }

  bool is_admins_or_system(PSID sid) const {
    return (admins_ok_ && ::EqualSid(sid, const_cast<BYTE*>(admins_))) ||
           (system_ok_ && ::EqualSid(sid, const_cast<BYTE*>(system_)));
  }
  bool is_trusted(PSID sid) const {
    return is_admins_or_system(sid) || (!self_.empty() && ::EqualSid(sid, const_cast<BYTE*>(self_.data()))) ||
           is_administrator(sid);
  }

 private:
  // Whether the user account is in the local Administrators group, directly or through a
  // group it belongs to. Asked of the system once per account and remembered: the
  // answer may come from a domain controller.
  bool is_administrator(PSID sid) const {
    if (admins_name_.empty() || !::IsValidSid(sid)) return false;
    const std::string key(static_cast<const char*>(sid), ::GetLengthSid(sid));
    {
      const std::lock_guard lock(mutex_);
      if (const auto known = known_.find(key); known != known_.end()) return known->second;
    }
    const bool member = asks_administrators(sid);
    const std::lock_guard lock(mutex_);
    known_.emplace(key, member);
    return member;
  }

  bool asks_administrators(PSID sid) const {
    const auto account = account_name(sid);
    if (!account || account->use != SidTypeUser) return false;
    LPBYTE buffer = nullptr;
    DWORD read = 0;
    DWORD total = 0;
    const NET_API_STATUS rc = ::NetUserGetLocalGroups(nullptr, account->qualified.c_str(), 0, LG_INCLUDE_INDIRECT,
                                                      &buffer, MAX_PREFERRED_LENGTH, &read, &total);
    if (rc != NERR_Success) {
      if (buffer != nullptr) ::NetApiBufferFree(buffer);
      return false;
    }
    const auto* groups = reinterpret_cast<const LOCALGROUP_USERS_INFO_0*>(buffer);
    bool member = false;
    for (DWORD i = 0; i < read && !member; ++i) {
      member = groups[i].lgrui0_name != nullptr &&
               ::CompareStringOrdinal(groups[i].lgrui0_name, -1, admins_name_.c_str(), -1, TRUE) == CSTR_EQUAL;
    }
    ::NetApiBufferFree(buffer);
    return member;
  }

  BYTE admins_[SECURITY_MAX_SID_SIZE] = {};
  BYTE system_[SECURITY_MAX_SID_SIZE] = {};
  BOOL admins_ok_ = FALSE;
  BOOL system_ok_ = FALSE;
  std::wstring admins_name_;  // the group's name in this system's language
  std::vector<BYTE> self_;
  mutable std::mutex mutex_;
  mutable std::map<std::string, bool> known_;  // by the account's SID bytes
};

const TrustedAccounts& trusted() {
  static const TrustedAccounts accounts;
  return accounts;
}

// Rights that change an object, what is in it, or who may do either.
constexpr ACCESS_MASK kChangingRights = FILE_WRITE_DATA | FILE_APPEND_DATA | FILE_WRITE_EA | FILE_DELETE_CHILD |
                                        FILE_WRITE_ATTRIBUTES | DELETE | WRITE_DAC | WRITE_OWNER | GENERIC_WRITE |
                                        GENERIC_ALL | MAXIMUM_ALLOWED;

// True when the list lets only `may_change` accounts change the object. No list at all
// lets everyone do anything; an entry of a kind not known here counts as letting others.
template <class MayChange>
bool lets_only_change(PACL dacl, MayChange may_change) {
  if (dacl == nullptr) return false;
  for (DWORD i = 0; i < dacl->AceCount; ++i) {
    void* raw = nullptr;
    if (!::GetAce(dacl, i, &raw)) return false;
    const auto* header = static_cast<const ACE_HEADER*>(raw);
    if (header->AceType == ACCESS_DENIED_ACE_TYPE) continue;
    if (header->AceType != ACCESS_ALLOWED_ACE_TYPE) return false;
    const auto* ace = static_cast<const ACCESS_ALLOWED_ACE*>(raw);
    const PSID who = const_cast<DWORD*>(&ace->SidStart);
    if ((ace->Mask & kChangingRights) != 0 && !may_change(who)) return false;
  }
  return true;
}

// A folder owned by Administrators or the system, with an access list of its own (not
// inherited from ProgramData, where every user may create files) that lets no one else
// change it. An owner alone is not enough: an administrator's folder may still grant
// Users write.
bool is_locked_down(PSECURITY_DESCRIPTOR sd, PSID owner, PACL dacl) {
  const TrustedAccounts& accounts = trusted();
  if (owner == nullptr || !accounts.is_admins_or_system(owner)) return false;
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  if (!::GetSecurityDescriptorControl(sd, &control, &revision) || !(control & SE_DACL_PROTECTED)) return false;
  return lets_only_change(dacl, [&](PSID who) { return accounts.is_admins_or_system(who); });
}

// A plain file (not a folder, not a reparse point) whose owner is a trusted account and
// whose access list lets no other account change it, all read on the open handle.
bool is_own_file(HANDLE file) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(file, &info)) return false;
  if (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) return false;
  // A second name may stand for a file of the administrators' anywhere else on the volume.
  if (info.nNumberOfLinks != 1) return false;
  PSID owner = nullptr;
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR sd = nullptr;
  if (::GetSecurityInfo(file, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &owner,
                        nullptr, &dacl, nullptr, &sd) != ERROR_SUCCESS) {
    return false;
  }
  const LocalPtr hold(sd);
  const TrustedAccounts& accounts = trusted();
  return owner != nullptr && accounts.is_trusted(owner) &&
         lets_only_change(dacl, [&](PSID who) { return accounts.is_trusted(who); });
}

// What is at the path itself: a link or junction is opened, not followed, and a folder
// opens too, so that it can be told from a file.
Handle open_entry(const std::filesystem::path& path, DWORD access, DWORD share, DWORD disposition,
                  SECURITY_ATTRIBUTES* sa = nullptr) {
  return Handle(::CreateFileW(path.c_str(), access, share, sa, disposition,
                              FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS,
                              nullptr));
}

// Whether a file that could not be opened as asked is one that is not the program's own.
// A file the program made lets the administrators do anything, and no one else holds it
// open for writing; another user's file may do neither. Whatever else keeps it from being
// opened (sharing, a kind of object that cannot be read) is judged by its security and
// attributes alone, which are never refused for sharing: anything that is not a file of
// the program's is set aside rather than failing every use of it.
bool failure_means_not_own(const std::filesystem::path& path, WinError error) {
  if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return false;
  if (error == ERROR_ACCESS_DENIED) return true;
  const Handle meta = open_entry(path, READ_CONTROL | FILE_READ_ATTRIBUTES,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, OPEN_EXISTING);
  return meta.valid() && !is_own_file(meta.get());
}

// Administrators may take ownership of any object, and with the restore privilege open
// any object to change its access list, once these privileges are enabled.
void enable_privileges() {
  HANDLE token = nullptr;
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, &token)) return;
  for (const wchar_t* name : {L"SeTakeOwnershipPrivilege", L"SeRestorePrivilege"}) {
    TOKEN_PRIVILEGES tp{};
    tp.PrivilegeCount = 1;
    tp.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
    if (::LookupPrivilegeValueW(nullptr, name, &tp.Privileges[0].Luid)) {
      ::AdjustTokenPrivileges(token, FALSE, &tp, 0, nullptr, nullptr);
    }
  }
  ::CloseHandle(token);
}

struct Folder {
  Handle handle;
  bool may_change = false;  // opened to change its owner and access list
};

// The folder at the path itself, opened without following a reparse point, and checked on
// that handle to be a folder: a file or a link there is error 267.
SysResult<Folder> open_folder(const std::filesystem::path& path) {
  enable_privileges();
  constexpr DWORD kShare = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
  Folder folder{open_entry(path, READ_CONTROL | WRITE_DAC | WRITE_OWNER, kShare, OPEN_EXISTING), true};
  if (!folder.handle.valid() && ::GetLastError() == ERROR_ACCESS_DENIED) {
    folder = Folder{open_entry(path, READ_CONTROL, kShare, OPEN_EXISTING), false};
  }
  if (!folder.handle.valid()) return sys_fail(last_error());
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(folder.handle.get(), &info)) return sys_fail(last_error());
  if (!(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) || (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
    return sys_fail(ERROR_DIRECTORY);  // a file, or a link to somewhere else
  }
  return folder;
}

// Gives the open folder the owner and access list of `sd`. Set on the handle, the list
// reaches nothing already inside: those are judged on their own when they are read.
SysResult<void> take_back(const Folder& folder, const wchar_t* sddl) {
  if (!folder.may_change) return sys_fail(ERROR_ACCESS_DENIED);
  auto sd = descriptor(sddl);
  if (!sd) return sys_fail(sd.error());
  PSID owner = nullptr;
  BOOL defaulted = FALSE;
  PACL dacl = nullptr;
  BOOL present = FALSE;
  if (!::GetSecurityDescriptorOwner(sd->get(), &owner, &defaulted) ||
      !::GetSecurityDescriptorDacl(sd->get(), &present, &dacl, &defaulted)) {
    return sys_fail(last_error());
  }
  const DWORD rc = ::SetSecurityInfo(
      folder.handle.get(), SE_FILE_OBJECT,
      OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION, owner, nullptr,
      dacl, nullptr);
  if (rc != ERROR_SUCCESS) return sys_fail(rc);
  return {};
}

class LockedFile final : public FileLock {
 public:
  explicit LockedFile(Handle file) : file_(std::move(file)) {}  // closing the handle lets go of the lock

 private:
  Handle file_;
};

}  // namespace

SysResult<void> Win32FileSystem::create_protected_directories(const std::filesystem::path& path) {
  if (path.has_parent_path() && path.parent_path() != path) {
    if (auto parent = create_directories(path.parent_path()); !parent) return parent;
  }
  auto sd = descriptor(kProtectedSddl);
  if (!sd) return sys_fail(sd.error());
  SECURITY_ATTRIBUTES sa{sizeof(SECURITY_ATTRIBUTES), sd->get(), FALSE};
  if (::CreateDirectoryW(path.c_str(), &sa)) return {};
  if (::GetLastError() != ERROR_ALREADY_EXISTS) return sys_fail(last_error());
  return protect_existing_directory(path);
}

SysResult<void> Win32FileSystem::protect_existing_directory(const std::filesystem::path& path) {
  auto folder = open_folder(path);
  if (!folder) {
    if (is_missing(folder.error())) return {};  // nothing there to trust
    return sys_fail(folder.error());
  }
  PSID owner = nullptr;
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR current = nullptr;
  const DWORD rc = ::GetSecurityInfo(folder->handle.get(), SE_FILE_OBJECT,
                                     OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &owner, nullptr, &dacl,
                                     nullptr, &current);
  if (rc != ERROR_SUCCESS) return sys_fail(rc);
  const LocalPtr hold(current);
  if (is_locked_down(current, owner, dacl)) return {};
  return take_back(*folder, kProtectedSddl);
}

SysResult<void> Win32FileSystem::create_private_directory(const std::filesystem::path& path) {
  auto sd = descriptor(kPrivateSddl);
  if (!sd) return sys_fail(sd.error());
  SECURITY_ATTRIBUTES sa{sizeof(SECURITY_ATTRIBUTES), sd->get(), FALSE};
  if (::CreateDirectoryW(path.c_str(), &sa)) return {};
  if (::GetLastError() != ERROR_ALREADY_EXISTS) return sys_fail(last_error());
  auto folder = open_folder(path);
  if (!folder) return sys_fail(folder.error());
  // Whoever made it, it gets the private list now, whatever it held before.
  return take_back(*folder, kPrivateSddl);
}

SysResult<std::optional<std::string>> Win32FileSystem::read_own_file(const std::filesystem::path& path) {
  const Handle file = open_entry(path, GENERIC_READ | READ_CONTROL, FILE_SHARE_READ | FILE_SHARE_DELETE, OPEN_EXISTING);
  if (!file.valid()) {
    const WinError error = last_error();
    if (failure_means_not_own(path, error)) return std::optional<std::string>();
    return sys_fail(error);
  }
  if (!is_own_file(file.get())) return std::optional<std::string>();
  return read_to_end(file.get());
}

SysResult<std::unique_ptr<FileLock>> Win32FileSystem::lock_own_file(const std::filesystem::path& path) {
  auto sd = descriptor(kLockFileSddl);
  if (!sd) return sys_fail(sd.error());
  SECURITY_ATTRIBUTES sa{sizeof(SECURITY_ATTRIBUTES), sd->get(), FALSE};
  Handle file = open_entry(path, GENERIC_READ | GENERIC_WRITE | READ_CONTROL, FILE_SHARE_READ | FILE_SHARE_WRITE,
                           OPEN_ALWAYS, &sa);
  if (!file.valid()) {
    const WinError error = last_error();
    if (failure_means_not_own(path, error)) return std::unique_ptr<FileLock>();
    return sys_fail(error);
  }
  if (!is_own_file(file.get())) return std::unique_ptr<FileLock>();
  OVERLAPPED whole{};
  if (!::LockFileEx(file.get(), LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &whole)) return sys_fail(last_error());
  return std::make_unique<LockedFile>(std::move(file));
}

}  // namespace tt::platform::windows
