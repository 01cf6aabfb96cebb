#include "files_win.hpp"

#include <windows.h>

#include <algorithm>
#include <cstddef>
#include <vector>

namespace tt::platform::windows {
namespace {

WinError last_error() { return static_cast<WinError>(::GetLastError()); }

std::uint64_t join(DWORD high, DWORD low) { return (static_cast<std::uint64_t>(high) << 32) | low; }

// FILE_RENAME_INFO as SetFileInformationByHandle takes it for FileRenameInfo (whose
// ReplaceIfExists is the low byte of `flags`) and for FileRenameInfoEx.
struct RenameInfo {
  DWORD flags;
  HANDLE root;
  DWORD name_bytes;
  WCHAR name[1];
};

// FileRenameInfoEx and its flags (Windows 10 1709), spelled out: the headers offer them
// only to builds that require that version.
constexpr auto kRenameInfoEx = static_cast<FILE_INFO_BY_HANDLE_CLASS>(22);
constexpr DWORD kReplaceIfExists = 0x1;
constexpr DWORD kPosixSemantics = 0x2;

// Renames the open file or folder to `to`, a full path.
SysResult<void> rename_by_handle(HANDLE h, const std::filesystem::path& to, FILE_INFO_BY_HANDLE_CLASS kind,
                                 DWORD flags) {
  std::error_code ec;
  const std::wstring name = std::filesystem::absolute(to, ec).native();
  if (ec) return sys_fail(static_cast<WinError>(ec.value()));
  const std::size_t size = offsetof(RenameInfo, name) + (name.size() + 1) * sizeof(WCHAR);
  std::vector<std::uint64_t> buffer((size + sizeof(std::uint64_t) - 1) / sizeof(std::uint64_t));
  auto* info = reinterpret_cast<RenameInfo*>(buffer.data());
  info->flags = flags;
  info->root = nullptr;
  info->name_bytes = static_cast<DWORD>(name.size() * sizeof(WCHAR));
  std::copy(name.begin(), name.end(), info->name);
  info->name[name.size()] = L'\0';
  if (!::SetFileInformationByHandle(h, kind, info, static_cast<DWORD>(size))) return sys_fail(last_error());
  return {};
}

// What a system that does not know a kind of file information, or a file system that
// cannot do what it asks, answers.
bool means_not_offered(WinError e) {
  return e == ERROR_INVALID_PARAMETER || e == ERROR_INVALID_FUNCTION || e == ERROR_NOT_SUPPORTED ||
         e == ERROR_CALL_NOT_IMPLEMENTED;
}

// Moves the open file over `to`, replacing what is there. With POSIX semantics a reader
// that holds the old file open keeps it, nameless, and does not stand in the way; a
// plain replace is refused (access denied) while anyone holds the old file open.
SysResult<void> replace_by_handle(HANDLE h, const std::filesystem::path& to) {
  auto posix = rename_by_handle(h, to, kRenameInfoEx, kReplaceIfExists | kPosixSemantics);
  if (posix || !means_not_offered(posix.error())) return posix;
  return rename_by_handle(h, to, FileRenameInfo, TRUE);
}

// The moment a replace or a clearing waits for: a reader letting go of the file, another
// save at the temporary name finishing.
bool means_in_use(WinError e) { return e == ERROR_ACCESS_DENIED || e == ERROR_SHARING_VIOLATION; }

// A folder, or a read-only file, at the name: no reader's going makes a replace of it pass.
bool never_replaced(const std::filesystem::path& path) {
  const DWORD attributes = ::GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES &&
         (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY)) != 0;
}

SysResult<void> write_all(HANDLE file, std::string_view bytes) {
  while (!bytes.empty()) {
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
    DWORD written = 0;
    if (!::WriteFile(file, bytes.data(), chunk, &written, nullptr)) return sys_fail(last_error());
    bytes.remove_prefix(written);
  }
  if (!::FlushFileBuffers(file)) return sys_fail(last_error());
  return {};
}

std::unexpected<SaveFailure> save_failed(SaveFailure::Step step, WinError error,
                                         std::unique_ptr<FoundEntry> blocking = nullptr) {
  return std::unexpected<SaveFailure>(SaveFailure{step, error, std::move(blocking)});
}

}  // namespace

SysResult<std::string> read_to_end(HANDLE file) {
  std::string out;
  char buf[65536];
  for (;;) {
    DWORD got = 0;
    if (!::ReadFile(file, buf, sizeof buf, &got, nullptr)) return sys_fail(last_error());
    if (got == 0) break;
    out.append(buf, got);
  }
  return out;
}

SysResult<FileIdentity> identity_of(HANDLE h) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(h, &info)) return sys_fail(last_error());
  return FileIdentity{info.dwVolumeSerialNumber, join(info.nFileIndexHigh, info.nFileIndexLow)};
}

Handle open_as_itself(const std::filesystem::path& path, DWORD access, DWORD disposition, SECURITY_ATTRIBUTES* sa) {
  return Handle(::CreateFileW(path.c_str(), access, kShareAll, sa, disposition,
                              FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS,
                              nullptr));
}

bool leads_to(const std::filesystem::path& path, const FileIdentity& id) {
  const Handle now = open_as_itself(path, FILE_READ_ATTRIBUTES);
  if (!now.valid()) return false;
  const auto found = identity_of(now.get());
  return found && *found == id;
}

SysResult<NotOwn> not_own(Handle judged, const std::filesystem::path& path, WinError why) {
  auto id = identity_of(judged.get());
  if (!id) return std::unexpected(id.error());
  return NotOwn{std::make_unique<Win32FoundEntry>(std::move(judged), path, *id), why};
}

SysResult<void> dispose(HANDLE h) {
  // FileDispositionInfoEx and its flags (Windows 10 1809), spelled out: the headers
  // offer them only to builds that require that version.
  constexpr auto kDispositionInfoEx = static_cast<FILE_INFO_BY_HANDLE_CLASS>(21);
  constexpr DWORD kDelete = 0x1, kPosixDelete = 0x2, kIgnoreReadOnly = 0x10;
  struct {
    DWORD flags;
  } ex{kDelete | kPosixDelete | kIgnoreReadOnly};
  if (::SetFileInformationByHandle(h, kDispositionInfoEx, &ex, sizeof ex)) return {};
  const WinError e = last_error();
  if (!means_not_offered(e)) return sys_fail(e);
  FILE_DISPOSITION_INFO plain{TRUE};
  if (!::SetFileInformationByHandle(h, FileDispositionInfo, &plain, sizeof plain)) return sys_fail(last_error());
  return {};
}

SysResult<std::string> Win32FileSystem::read_file(const std::filesystem::path& path) {
  Handle file(::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.valid()) return sys_fail(last_error());
  return read_to_end(file.get());
}

SysResult<void> Win32FileSystem::create_directories(const std::filesystem::path& path) {
  if (path.empty()) return {};
  const DWORD attrs = ::GetFileAttributesW(path.c_str());
  if (attrs != INVALID_FILE_ATTRIBUTES) {
    if (attrs & FILE_ATTRIBUTE_DIRECTORY) return {};
    return sys_fail(ERROR_ALREADY_EXISTS);
  }
  if (path.has_parent_path() && path.parent_path() != path) {
    if (auto parent = create_directories(path.parent_path()); !parent) return parent;
  }
  if (!::CreateDirectoryW(path.c_str(), nullptr) && ::GetLastError() != ERROR_ALREADY_EXISTS) {
    return sys_fail(last_error());
  }
  return {};
}

bool Win32FileSystem::file_exists(const std::filesystem::path& path) {
  // Opened, not just looked up, so that a link counts by what it points to.
  Handle file(::CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
                            FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!file.valid()) return false;
  BY_HANDLE_FILE_INFORMATION info{};
  return ::GetFileInformationByHandle(file.get(), &info) && !(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
}

SysResult<void> Win32FileSystem::write_file(const std::filesystem::path& path, std::string_view bytes) {
  Handle file(::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                            nullptr));
  if (!file.valid()) return sys_fail(last_error());
  if (auto written = write_all(file.get(), bytes); !written) return written;
  if (!::CloseHandle(file.release())) return sys_fail(last_error());
  return {};
}

SysResult<void> Win32FileSystem::remove_file(const std::filesystem::path& path) {
  if (!::DeleteFileW(path.c_str())) return sys_fail(last_error());
  return {};
}

SysResult<void> Win32FileSystem::rename_new(const std::filesystem::path& from, const std::filesystem::path& to) {
  // Without MOVEFILE_REPLACE_EXISTING an existing target is refused; a link is renamed
  // itself, never what it points to.
  if (!::MoveFileExW(from.c_str(), to.c_str(), 0)) {
    const WinError e = last_error();
    return sys_fail(e == ERROR_FILE_EXISTS ? ERROR_ALREADY_EXISTS : e);
  }
  return {};
}

SysResult<void> Win32FileSystem::set_aside(const FoundEntry& found, const std::filesystem::path& to) {
  const auto* entry = dynamic_cast<const Win32FoundEntry*>(&found);
  if (entry == nullptr) return sys_fail(ERROR_INVALID_PARAMETER);
  // Another copy of the program may have moved it first, and something else may have its
  // name now: that is left alone, and nothing is moved.
  if (!leads_to(entry->found_at(), entry->id())) return sys_fail(ERROR_FILE_NOT_FOUND);
  // Renamed through the handle it was judged on, opened again with the right to move it:
  // whatever the name leads to by now, this moves only what was judged.
  const Handle movable(::ReOpenFile(entry->handle(), DELETE, kShareAll,
                                    FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS));
  if (!movable.valid()) return sys_fail(last_error());
  auto moved = rename_by_handle(movable.get(), to, FileRenameInfo, FALSE);
  if (!moved) return sys_fail(moved.error() == ERROR_FILE_EXISTS ? ERROR_ALREADY_EXISTS : moved.error());
  return {};
}

std::expected<void, SaveFailure> Win32FileSystem::save_file(const std::filesystem::path& path,
                                                            std::string_view bytes) {
  const std::filesystem::path temporary = temporary_sibling(path);
  Handle file;
  Patience clearing;
  bool nothing_there_before = false;
  for (;;) {
    // Created new, so that nothing standing at the name is ever opened, followed or
    // written into. Shared for reading alone: while it is open no other save can delete
    // or move it, and once it has the file's name, readers may open it. Written through,
    // as is the rename made through it.
    file = Handle(::CreateFileW(temporary.c_str(), GENERIC_WRITE | DELETE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                                FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_WRITE_THROUGH,
                                nullptr));
    if (file.valid()) break;
    const WinError made = last_error();
    if (made != ERROR_FILE_EXISTS && made != ERROR_ALREADY_EXISTS && made != ERROR_ACCESS_DENIED) {
      return save_failed(SaveFailure::Step::write, made);
    }
    // Something is at the temporary name: a file an earlier save left behind is removed.
    // A file another save is writing cannot be removed (it is held open unshared), nor
    // one that is being deleted: those are waited for.
    if (::DeleteFileW(temporary.c_str())) continue;
    const WinError removing = last_error();
    if (is_missing(removing)) {
      // Refused, with nothing there: the folder itself lets no file be made. Once more,
      // in case what was there went just now.
      if (made == ERROR_ACCESS_DENIED && std::exchange(nothing_there_before, true)) {
        return save_failed(SaveFailure::Step::write, made);
      }
      continue;
    }
    if (removing != ERROR_SHARING_VIOLATION) {
      // Not a file that can be deleted (a folder, a read-only file): the caller may move
      // it out of the way. What cannot even be opened is on its way out.
      Handle blocking = open_as_itself(temporary, FILE_READ_ATTRIBUTES | READ_CONTROL);
      if (blocking.valid()) {
        auto found = not_own(std::move(blocking), temporary);
        return save_failed(SaveFailure::Step::write, removing, found ? std::move(found->entry) : nullptr);
      }
      if (is_missing(::GetLastError())) continue;
    }
    if (!clearing.wait()) return save_failed(SaveFailure::Step::write, removing);
  }

  if (auto written = write_all(file.get(), bytes); !written) {
    (void)dispose(file.get());
    return save_failed(SaveFailure::Step::write, written.error());
  }
  Patience replacing;
  for (;;) {
    auto moved = replace_by_handle(file.get(), path);
    if (moved) break;
    if (means_in_use(moved.error()) && !never_replaced(path)) {
      if (seams_.replace_refused) seams_.replace_refused(path);
      if (replacing.wait()) continue;
    }
    (void)dispose(file.get());
    return save_failed(SaveFailure::Step::replace, moved.error());
  }
  // The file, now at its name, flushed once more: the system writes the rename that put
  // it there to the disk with it. The new content is in place whatever this says.
  (void)::FlushFileBuffers(file.get());
  return {};
}

}  // namespace tt::platform::windows
