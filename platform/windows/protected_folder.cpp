// A data folder only administrators and the system may change, and the files in it the
// program believes. The program runs elevated and trusts what it reads from its data
// folder (restore writes the registry paths the backup file names), while any user may
// create folders under ProgramData, and so the folder and the files in it before the
// program's first run. Everything is checked and changed through a handle opened without
// following a reparse point, never by name: a junction put in a folder's place between a
// check and a change is then never what is changed. What is found not to be the
// program's own is given back held by the handle it was judged on, to be set aside.

#include <windows.h>
#include <aclapi.h>
#include <lm.h>
#include <sddl.h>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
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

enum class Judged { own, not_own, replaced };

// A file that a save replaced while it was being opened (its handle keeps the old file,
// which has no name any more), or one on its way out, is not what stands at the name:
// the name is to be opened again. Judged before anything else, since a file without a
// name fails the single-name rule of a file of the program's own.
Judged judge(HANDLE file) {
  FILE_STANDARD_INFO standard{};
  if (::GetFileInformationByHandleEx(file, FileStandardInfo, &standard, sizeof standard) &&
      (standard.DeletePending || standard.NumberOfLinks == 0)) {
    return Judged::replaced;
  }
  return is_own_file(file) ? Judged::own : Judged::not_own;
}

// What stands at the path, when it could not be opened as asked, opened as itself with
// what judging it needs, its security and attributes, else its attributes alone: neither
// is refused for sharing, and the attributes are there for whoever may list the folder.
Handle open_to_judge(const std::filesystem::path& path) {
  Handle h = open_as_itself(path, READ_CONTROL | FILE_READ_ATTRIBUTES);
  if (!h.valid() && ::GetLastError() == ERROR_ACCESS_DENIED) h = open_as_itself(path, FILE_READ_ATTRIBUTES);
  return h;
}

// How a file was opened to be judged: shared with everyone, or kept from being moved or
// removed while it is open (a lock file).
enum class Sharing { all, not_deleting };

// Opens the file at the path through `open` and judges it on that handle; a file that
// lost its name meanwhile is let go and the name opened again. Gives the open file when
// it is the program's own; what stands there, held as it was judged, when it is not.
// What cannot be opened as asked is judged on a handle that can be had: a file of the
// program's own that another program keeps from being opened is the failure to report,
// anything else is not the program's own, and nothing put at a file's name makes the
// program fail.
SysResult<std::variant<Handle, NotOwn>> open_own(const std::filesystem::path& path, const std::function<Handle()>& open,
                                                 Sharing opened_for, const std::function<void()>& before_judging) {
  // What is given back is held shared with everyone, so that it can be moved aside.
  const auto found = [&](Handle judged, Sharing judged_for) -> SysResult<std::variant<Handle, NotOwn>> {
    if (judged_for == Sharing::not_deleting) {
      Handle shared(::ReOpenFile(judged.get(), FILE_READ_ATTRIBUTES | READ_CONTROL, kShareAll,
                                 FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS));
      if (shared.valid()) judged = std::move(shared);
    }
    auto entry = not_own(std::move(judged), path);
    if (!entry) return std::unexpected(entry.error());
    return std::move(*entry);
  };
  Patience patience;
  for (;;) {
    Handle file = open();
    Sharing file_for = opened_for;
    WinError refused = ERROR_SUCCESS;
    if (!file.valid()) {
      refused = last_error();
      if (is_missing(refused)) return sys_fail(refused);
      file = open_to_judge(path);
      file_for = Sharing::all;
      if (!file.valid()) {
        const WinError judging = last_error();
        if (is_missing(judging)) continue;  // gone since: the name tells
        // Nothing opens it: a file on its way out, whose name goes with its last handle.
        if (patience.wait()) continue;
        return sys_fail(refused);
      }
    } else if (before_judging) {
      before_judging();
    }
    switch (judge(file.get())) {
      case Judged::replaced:
        if (patience.wait()) continue;
        return sys_fail(ERROR_SHARING_VIOLATION);
      case Judged::not_own:
        return found(std::move(file), file_for);
      case Judged::own:
        if (refused != ERROR_SUCCESS) return sys_fail(refused);
        return file;
    }
  }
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

// What is at the folder's path itself, opened without following a reparse point, to
// change its owner and access list where the system lets it, else only to judge it.
SysResult<Folder> open_folder(const std::filesystem::path& path) {
  enable_privileges();
  Folder folder{open_as_itself(path, READ_CONTROL | WRITE_DAC | WRITE_OWNER | FILE_READ_ATTRIBUTES), true};
  if (!folder.handle.valid() && ::GetLastError() == ERROR_ACCESS_DENIED) folder = Folder{open_to_judge(path), false};
  if (!folder.handle.valid()) return sys_fail(last_error());
  return folder;
}

// Whether the open object is a folder itself, not a file or a link to somewhere else.
SysResult<bool> is_plain_folder(HANDLE h) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(h, &info)) return sys_fail(last_error());
  return (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) && !(info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT);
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

// Whether the open folder already is the program's data folder: owned by Administrators
// or the system, with an access list that lets no one else change it.
SysResult<bool> is_locked_down(const Folder& folder) {
  PSID owner = nullptr;
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR current = nullptr;
  const DWORD rc = ::GetSecurityInfo(folder.handle.get(), SE_FILE_OBJECT,
                                     OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &owner, nullptr, &dacl,
                                     nullptr, &current);
  if (rc != ERROR_SUCCESS) return sys_fail(rc);
  const LocalPtr hold(current);
  return is_locked_down(current, owner, dacl);
}

class LockedFile final : public FileLock {
 public:
  explicit LockedFile(Handle file) : file_(std::move(file)) {}  // closing the handle lets go of the lock

 private:
  Handle file_;
};

}  // namespace

SysResult<std::optional<NotOwn>> Win32FileSystem::own_folder(const std::filesystem::path& path, FolderUse use,
                                                             bool create) {
  const wchar_t* sddl = use == FolderUse::data ? kProtectedSddl : kPrivateSddl;
  if (create) {
    if (use == FolderUse::data && path.has_parent_path() && path.parent_path() != path) {
      if (auto parent = create_directories(path.parent_path()); !parent) return std::unexpected(parent.error());
    }
    auto sd = descriptor(sddl);
    if (!sd) return sys_fail(sd.error());
    SECURITY_ATTRIBUTES sa{sizeof(SECURITY_ATTRIBUTES), sd->get(), FALSE};
    if (::CreateDirectoryW(path.c_str(), &sa)) return std::nullopt;  // made with the list
    if (::GetLastError() != ERROR_ALREADY_EXISTS) return sys_fail(last_error());
  }
  auto folder = open_folder(path);
  if (!folder) {
    if (!create && is_missing(folder.error())) return std::nullopt;  // nothing there to trust
    return sys_fail(folder.error());
  }
  auto plain = is_plain_folder(folder->handle.get());
  if (!plain) return sys_fail(plain.error());
  if (!*plain) {
    // A file, or a link to somewhere else.
    auto found = not_own(std::move(folder->handle), path, err::directory_expected);
    if (!found) return std::unexpected(found.error());
    return std::optional<NotOwn>(std::move(*found));
  }
  if (use == FolderUse::data) {
    auto locked = is_locked_down(*folder);
    if (!locked) return std::unexpected(locked.error());
    if (*locked) return std::nullopt;
  }
  // A data folder someone else made, or let others change; a secrets folder, whoever made
  // it, whatever it held before.
  auto taken = take_back(*folder, sddl);
  if (taken) return std::nullopt;
  if (taken.error() != ERROR_ACCESS_DENIED) return std::unexpected(taken.error());
  // Another user's folder that cannot be taken back.
  auto found = not_own(std::move(folder->handle), path, err::access_denied);
  if (!found) return std::unexpected(found.error());
  return std::optional<NotOwn>(std::move(*found));
}

SysResult<std::variant<std::string, NotOwn>> Win32FileSystem::read_own_file(const std::filesystem::path& path) {
  // Shared with everyone: a save's replace of the file never meets a reader in its way
  // where the system can replace an open file.
  auto opened = open_own(
      path, [&] { return open_as_itself(path, GENERIC_READ | READ_CONTROL); }, Sharing::all,
      [&] {
        if (seams_.before_judging) seams_.before_judging(path);
      });
  if (!opened) return std::unexpected(opened.error());
  if (auto* found = std::get_if<NotOwn>(&*opened)) return std::move(*found);
  auto bytes = read_to_end(std::get<Handle>(*opened).get());
  if (!bytes) return std::unexpected(bytes.error());
  return std::move(*bytes);
}

SysResult<std::variant<std::unique_ptr<FileLock>, NotOwn>> Win32FileSystem::lock_own_file(
    const std::filesystem::path& path) {
  auto sd = descriptor(kLockFileSddl);
  if (!sd) return sys_fail(sd.error());
  SECURITY_ATTRIBUTES sa{sizeof(SECURITY_ATTRIBUTES), sd->get(), FALSE};
  // How often the name may turn out to lead elsewhere once the lock is had: each time
  // another copy moved the data folder in between, however long the lock was waited for.
  constexpr int kLockAgain = 64;
  for (int attempt = 0; attempt < kLockAgain; ++attempt) {
    // Not shared for deleting: no one moves or removes the lock file while it is held.
    auto opened = open_own(
        path,
        [&] {
          return Handle(::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE | READ_CONTROL,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE, &sa, OPEN_ALWAYS,
                                      FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS,
                                      nullptr));
        },
        Sharing::not_deleting, {});
    if (!opened) return std::unexpected(opened.error());
    if (auto* found = std::get_if<NotOwn>(&*opened)) return std::move(*found);
    Handle file = std::move(std::get<Handle>(*opened));
    if (seams_.before_locking) seams_.before_locking(path);
    OVERLAPPED whole{};
    if (!::LockFileEx(file.get(), LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &whole)) return sys_fail(last_error());
    // The lock counts only while its file is the one at the name. The file itself cannot
    // be moved while it is open, but its folder can: another copy may have set the data
    // folder aside meanwhile, and made a new one.
    auto id = identity_of(file.get());
    if (!id) return std::unexpected(id.error());
    if (leads_to(path, *id)) return std::unique_ptr<FileLock>(std::make_unique<LockedFile>(std::move(file)));
  }
  return sys_fail(ERROR_SHARING_VIOLATION);
}

}  // namespace tt::platform::windows
