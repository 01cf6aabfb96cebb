#include "file_tree_win.hpp"

#include <windows.h>
#include <winternl.h>

#include <algorithm>
#include <string>

#include "files_win.hpp"
#include "handle.hpp"
#include "tt/text/paths.hpp"
#include "tt/text/text.hpp"

namespace tt::platform::windows {
namespace {

WinError last_error() { return static_cast<WinError>(::GetLastError()); }

// The "\\?\" form, which lifts the 260-character limit for deep trees. Only a full
// path may take it, normalised here, as the system normalises no such path. The drive
// or share stays out of the normalising: std::filesystem under MinGW reads the "\\" of
// a share as a single root and would turn "\\server\share\x" into "\server\share\x",
// a folder of the current drive. A device path is the system's own already.
std::wstring long_form(const std::filesystem::path& path) {
  const std::wstring& raw = path.native();
  const text::WindowsPathStart start = text::windows_path_start(std::wstring_view(raw));
  if (start.kind == text::WindowsPathKind::device) return raw;
  if (start.kind != text::WindowsPathKind::drive_absolute && start.kind != text::WindowsPathKind::unc) {
    return path.lexically_normal().make_preferred().native();
  }
  std::wstring prefix = raw.substr(0, start.prefix);
  std::replace(prefix.begin(), prefix.end(), L'/', L'\\');
  // Below the root a ".." cannot climb out of the drive or share.
  const std::wstring below =
      std::filesystem::path(raw.substr(start.prefix)).lexically_normal().make_preferred().native();
  if (start.kind == text::WindowsPathKind::unc) return L"\\\\?\\UNC\\" + prefix.substr(2) + below;
  return L"\\\\?\\" + prefix + below;
}

// The object a long form names itself: "C:\x\link\" (or "C:\x\link\.", which
// normalises to it) is the link "C:\x\link", not the folder it leads to. A root keeps
// its separator.
std::wstring without_trailing_separators(std::wstring path) {
  const std::size_t root = text::windows_path_start(std::wstring_view(path)).prefix + 1;
  while (path.size() > root && (path.back() == L'\\' || path.back() == L'/')) path.pop_back();
  return path;
}

// The system's name for an open object, without the "\\?\" prefix.
SysResult<std::wstring> final_path(HANDLE h) {
  std::wstring buf(512, L'\0');
  for (;;) {
    const DWORD n = ::GetFinalPathNameByHandleW(h, buf.data(), static_cast<DWORD>(buf.size()), FILE_NAME_NORMALIZED);
    if (n == 0) return sys_fail(last_error());
    if (n < buf.size()) {
      buf.resize(n);
      break;
    }
    buf.resize(n + 1);
  }
  if (buf.rfind(L"\\\\?\\UNC\\", 0) == 0) return L"\\\\" + buf.substr(8);
  if (buf.rfind(L"\\\\?\\", 0) == 0) return buf.substr(4);
  return buf;
}

bool same_name(const std::wstring& a, const std::wstring& b) {
  return ::CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(), static_cast<int>(b.size()), TRUE) ==
         CSTR_EQUAL;
}

struct Tagged {
  DWORD attributes = 0;
  DWORD tag = 0;
};

SysResult<Tagged> tag_info(HANDLE h) {
  FILE_ATTRIBUTE_TAG_INFO info{};
  if (!::GetFileInformationByHandleEx(h, FileAttributeTagInfo, &info, sizeof info)) return sys_fail(last_error());
  return Tagged{info.FileAttributes, (info.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) ? info.ReparseTag : 0};
}

// An entry's facts from a listing of its folder. The listing gives a reparse point's
// tag in the EA size; a system that leaves it out gets the entry taken for a link,
// which is never followed, counted or touched.
FileFacts facts_of(const FILE_ID_BOTH_DIR_INFO& e, std::uint64_t volume) {
  FileFacts f;
  f.is_folder = (e.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  if (e.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) f.reparse_tag = e.EaSize != 0 ? e.EaSize : kNameSurrogateBit;
  f.size = f.is_folder ? 0 : static_cast<std::uint64_t>(e.EndOfFile.QuadPart);
  f.last_write = static_cast<std::uint64_t>(e.LastWriteTime.QuadPart);
  f.identity = {volume, static_cast<std::uint64_t>(e.FileId.QuadPart)};
  return f;
}

}  // namespace

// ntdll's listing of a folder's entries that match a name, which the Win32 listing
// functions do not offer.
extern "C" NTSTATUS NTAPI NtQueryDirectoryFile(HANDLE folder, HANDLE event, PIO_APC_ROUTINE apc, PVOID apc_context,
                                               PIO_STATUS_BLOCK io, PVOID entries, ULONG length,
                                               FILE_INFORMATION_CLASS kind, BOOLEAN single, PUNICODE_STRING name,
                                               BOOLEAN restart);

namespace {

// The attributes of the entry `name` of the open folder as a listing gives them, and
// the entry's file number.
struct ListedEntry {
  DWORD attributes = 0;
  std::uint64_t file = 0;
};

SysResult<ListedEntry> listed_entry(HANDLE folder, const std::wstring& name) {
  // A handle of its own: a listing keeps the name it was asked for with its handle.
  Handle listing(::ReOpenFile(folder, FILE_LIST_DIRECTORY | SYNCHRONIZE, kShareAll, FILE_FLAG_BACKUP_SEMANTICS));
  if (!listing.valid()) return sys_fail(last_error());
  const std::size_t bytes = sizeof(FILE_ID_BOTH_DIR_INFO) + name.size() * sizeof(WCHAR);
  std::vector<std::uint64_t> buffer(bytes / sizeof(std::uint64_t) + 1);
  const USHORT name_bytes = static_cast<USHORT>(name.size() * sizeof(WCHAR));
  UNICODE_STRING only{name_bytes, name_bytes, const_cast<PWSTR>(name.c_str())};
  IO_STATUS_BLOCK io{};
  const NTSTATUS status =
      NtQueryDirectoryFile(listing.get(), nullptr, nullptr, nullptr, &io, buffer.data(),
                           static_cast<ULONG>(buffer.size() * sizeof(std::uint64_t)),
                           static_cast<FILE_INFORMATION_CLASS>(FileIdBothDirectoryInformation), TRUE, &only, TRUE);
  if (status != 0) return sys_fail(static_cast<WinError>(::RtlNtStatusToDosError(status)));
  const auto& entry = *reinterpret_cast<const FILE_ID_BOTH_DIR_INFO*>(buffer.data());
  return ListedEntry{entry.FileAttributes, static_cast<std::uint64_t>(entry.FileId.QuadPart)};
}

// A file to read, from its entry opened as itself: without following a link and
// without fetching a file whose data is elsewhere, so that either is judged before
// anything more is done with it. `listed` holds the attributes that only a listing of
// its folder gives (recall on open).
SysResult<std::unique_ptr<ReadableFile>> readable(Handle entry, DWORD listed);

class Win32OpenFolder final : public OpenFolder {
 public:
  Win32OpenFolder(Handle h, FileIdentity id, std::filesystem::path path, std::wstring final)
      : handle_(std::move(h)), id_(id), path_(std::move(path)), final_(std::move(final)) {}

  // Holds an open folder handle, refusing a name surrogate unless `follow_link`.
  static SysResult<std::unique_ptr<OpenFolder>> hold(Handle h, std::filesystem::path path, bool follow_link) {
    auto info = tag_info(h.get());
    if (!info) return std::unexpected(info.error());
    if (!follow_link && is_name_surrogate(info->tag)) return sys_fail(err::reparse_point_encountered);
    if (!(info->attributes & FILE_ATTRIBUTE_DIRECTORY)) return sys_fail(err::directory_expected);
    auto id = identity_of(h.get());
    if (!id) return std::unexpected(id.error());
    auto final = final_path(h.get());
    if (!final) return std::unexpected(final.error());
    return std::make_unique<Win32OpenFolder>(std::move(h), *id, std::move(path), std::move(*final));
  }

  FileIdentity identity() const override { return id_; }

  SysResult<std::vector<FileIdentity>> lineage() override {
    const auto above = text::folders_above_windows_path(std::wstring_view(final_));
    if (!above) return sys_fail(ERROR_BAD_PATHNAME);
    std::vector<FileIdentity> line{id_};
    // Every folder between must be told; the root, last, is kept where it can be opened
    // at all.
    for (std::size_t i = 0; i < above->size(); ++i) {
      auto id = id_of_path((*above)[i]);
      if (id) {
        line.push_back(*id);
      } else if (i + 1 < above->size()) {
        return std::unexpected(id.error());
      }
    }
    return line;
  }

  SysResult<void> list(const std::function<void(FolderEntry&&)>& each) override {
    // Read through the held handle itself, from its first entry on.
    std::vector<std::uint64_t> buffer(64 * 1024 / sizeof(std::uint64_t));
    auto kind = FileIdBothDirectoryRestartInfo;
    for (;;) {
      if (!::GetFileInformationByHandleEx(handle_.get(), kind, buffer.data(),
                                          static_cast<DWORD>(buffer.size() * sizeof(std::uint64_t)))) {
        const WinError e = last_error();
        if (e == ERROR_NO_MORE_FILES) return {};
        return sys_fail(e);
      }
      kind = FileIdBothDirectoryInfo;
      const auto* at = reinterpret_cast<const std::byte*>(buffer.data());
      for (;;) {
        const auto& entry = *reinterpret_cast<const FILE_ID_BOTH_DIR_INFO*>(at);
        const std::wstring_view name(entry.FileName, entry.FileNameLength / sizeof(WCHAR));
        if (name != L"." && name != L"..") each(FolderEntry{std::wstring(name), facts_of(entry, id_.volume)});
        if (entry.NextEntryOffset == 0) break;
        at += entry.NextEntryOffset;
      }
    }
  }

  SysResult<std::unique_ptr<OpenFolder>> open_subfolder(const std::filesystem::path& name) override {
    auto h = open_child(name, FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | SYNCHRONIZE,
                        FILE_SHARE_READ | FILE_SHARE_WRITE, FILE_FLAG_BACKUP_SEMANTICS);
    if (!h) return std::unexpected(h.error());
    return hold(std::move(*h), path_ / name, false);
  }

  SysResult<std::unique_ptr<ReadableFile>> open_file(const std::filesystem::path& name) override {
    auto h = open_child(name, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                        FILE_FLAG_SEQUENTIAL_SCAN);
    if (!h) return std::unexpected(h.error());
    // Windows tells that opening a file fetches its data (recall on open) only in a
    // listing of its folder; on an open file the same bit says that the file has
    // extended attributes. Listed once the file is open, so that the entry is the file.
    auto listed = listed_entry(handle_.get(), name.native());
    if (!listed) return std::unexpected(listed.error());
    auto id = identity_of(h->get());
    if (!id) return std::unexpected(id.error());
    if (listed->file != id->file) return sys_fail(err::file_not_found);  // another file has the name by now
    return readable(std::move(*h), listed->attributes & kAttributeRecallOnOpen);
  }

  SysResult<void> delete_file(const std::filesystem::path& name, const FileIdentity& judged) override {
    auto h = open_child(name, DELETE | FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, 0);
    if (!h) return std::unexpected(h.error());
    auto info = tag_info(h->get());
    if (!info) return std::unexpected(info.error());
    if (info->tag != 0) return sys_fail(err::reparse_point_encountered);
    if (info->attributes & FILE_ATTRIBUTE_DIRECTORY) return sys_fail(err::access_denied);
    // Another file put under the name since it was judged is not the file to delete.
    auto id = identity_of(h->get());
    if (!id) return std::unexpected(id.error());
    if (*id != judged) return sys_fail(err::file_not_found);
    return dispose(h->get());
  }

  SysResult<void> remove_empty_subfolder(const std::filesystem::path& name) override {
    auto h = open_child(name, DELETE | FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                        FILE_FLAG_BACKUP_SEMANTICS);
    if (!h) return std::unexpected(h.error());
    auto info = tag_info(h->get());
    if (!info) return std::unexpected(info.error());
    if (info->tag != 0) return sys_fail(err::reparse_point_encountered);
    if (!(info->attributes & FILE_ATTRIBUTE_DIRECTORY)) return sys_fail(err::directory_expected);
    return dispose(h->get());
  }

 private:
  // Opens an entry of this folder without following a reparse point, and makes sure
  // the system names it as a child of this very folder.
  SysResult<Handle> open_child(const std::filesystem::path& name, DWORD access, DWORD share, DWORD flags) {
    Handle h(::CreateFileW(long_form(path_ / name).c_str(), access, share, nullptr, OPEN_EXISTING,
                           flags | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!h.valid()) return sys_fail(last_error());
    auto final = final_path(h.get());
    if (!final) return std::unexpected(final.error());
    const std::size_t cut = final->find_last_of(L'\\');
    if (cut == std::wstring::npos || !same_name(final->substr(0, cut), trimmed(final_))) {
      return sys_fail(err::reparse_point_encountered);
    }
    return h;
  }

  static std::wstring trimmed(const std::wstring& folder) {
    return folder.size() > 1 && folder.back() == L'\\' ? folder.substr(0, folder.size() - 1) : folder;
  }

  static SysResult<FileIdentity> id_of_path(const std::filesystem::path& path) {
    Handle h(::CreateFileW(long_form(path).c_str(), FILE_READ_ATTRIBUTES,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                           FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!h.valid()) return sys_fail(last_error());
    return identity_of(h.get());
  }

  Handle handle_;  // held without delete sharing: nobody renames or replaces the folder meanwhile
  FileIdentity id_;
  std::filesystem::path path_;
  std::wstring final_;
};

class Win32ReadableFile final : public ReadableFile {
 public:
  Win32ReadableFile(Handle h, FileIdentity id) : handle_(std::move(h)), id_(id) {}
  FileIdentity identity() const override { return id_; }
  SysResult<std::size_t> read_at(std::uint64_t offset, std::span<std::byte> buffer) override {
    std::size_t got = 0;
    while (got < buffer.size()) {
      OVERLAPPED at{};
      const std::uint64_t pos = offset + got;
      at.Offset = static_cast<DWORD>(pos);
      at.OffsetHigh = static_cast<DWORD>(pos >> 32);
      const DWORD want = static_cast<DWORD>(std::min<std::size_t>(buffer.size() - got, 1u << 30));
      DWORD n = 0;
      if (!::ReadFile(handle_.get(), buffer.data() + got, want, &n, &at)) {
        const WinError e = last_error();
        if (e == ERROR_HANDLE_EOF) break;
        return sys_fail(e);
      }
      if (n == 0) break;
      got += n;
    }
    return got;
  }

 private:
  Handle handle_;
  FileIdentity id_;
};

// The reparse tag of an open file that may be read (0 for none), or why it may not: by
// the attributes of the open file, but for recall on open, which the listing gave.
SysResult<DWORD> tag_to_read(HANDLE h, DWORD listed) {
  auto info = tag_info(h);
  if (!info) return std::unexpected(info.error());
  if (info->attributes & FILE_ATTRIBUTE_DIRECTORY) return sys_fail(err::access_denied);
  const DWORD attributes = (info->attributes & ~kAttributeRecallOnOpen) | (listed & kAttributeRecallOnOpen);
  const ReadVerdict verdict = verdict_for_reading(info->tag, attributes);
  if (verdict == ReadVerdict::refused) return sys_fail(err::reparse_point_encountered);
  if (verdict == ReadVerdict::left_out) return sys_fail(err::file_offline);
  return info->tag;
}

SysResult<std::unique_ptr<ReadableFile>> readable(Handle entry, DWORD listed) {
  auto tag = tag_to_read(entry.get(), listed);
  if (!tag) return std::unexpected(tag.error());
  auto id = identity_of(entry.get());
  if (!id) return std::unexpected(id.error());
  if (*tag == 0) return std::make_unique<Win32ReadableFile>(std::move(entry), *id);
  // Opened as itself, a reparse point gives its bytes as they lie on the disk, not the
  // content the filter that owns its tag makes of them (a deduplicated or compressed
  // file's lie elsewhere): the content is read through the very file opened again
  // with that filter in the way.
  Handle content(::ReOpenFile(entry.get(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              FILE_FLAG_SEQUENTIAL_SCAN));
  if (!content.valid()) return sys_fail(last_error());
  // A link put on the file since would have been followed, and its data may have left
  // this PC meanwhile: what is read is judged again, and must be the file judged.
  auto again = tag_to_read(content.get(), listed);
  if (!again) return std::unexpected(again.error());
  auto same = identity_of(content.get());
  if (!same) return std::unexpected(same.error());
  if (*same != *id) return sys_fail(err::reparse_point_encountered);
  return std::make_unique<Win32ReadableFile>(std::move(content), *id);
}

}  // namespace

SysResult<std::filesystem::path> Win32FileTree::resolve(const std::filesystem::path& path) {
  Handle h(::CreateFileW(long_form(path).c_str(), FILE_READ_ATTRIBUTES,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                         FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!h.valid()) return sys_fail(last_error());
  auto final = final_path(h.get());
  if (!final) return std::unexpected(final.error());
  return std::filesystem::path(*final);
}

SysResult<std::unique_ptr<OpenFolder>> Win32FileTree::open_folder(const std::filesystem::path& path,
                                                                  bool follow_link) {
  const std::wstring named = follow_link ? long_form(path) : without_trailing_separators(long_form(path));
  Handle h(::CreateFileW(named.c_str(), FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | SYNCHRONIZE,
                         FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                         FILE_FLAG_BACKUP_SEMANTICS | (follow_link ? 0 : FILE_FLAG_OPEN_REPARSE_POINT), nullptr));
  if (!h.valid()) return sys_fail(last_error());
  return Win32OpenFolder::hold(std::move(h), path, follow_link);
}

}  // namespace tt::platform::windows
