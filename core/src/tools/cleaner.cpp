#include "tt/tools/cleaner.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <memory>
#include <set>

#include "tt/consent/confirm.hpp"
#include "tt/text/paths.hpp"
#include "tt/text/text.hpp"
#include "tt/tools/file_walk.hpp"
#include "tt/tools/storage_report.hpp"

namespace tt::tools {
namespace {

using namespace std::chrono_literals;

constexpr std::string_view kNotFound = "Folder not found on this PC";

// True when `inner` is `outer` or lies inside it, comparing names the way Windows
// does (ASCII letters without regard to case).
bool lies_within(const std::filesystem::path& inner, const std::filesystem::path& outer) {
  auto i = inner.begin();
  for (auto o = outer.begin(); o != outer.end(); ++o) {
    if (o->empty()) continue;  // a trailing separator
    if (i == inner.end() || !text::iequals(text::path_to_utf8(*i), text::path_to_utf8(*o))) return false;
    ++i;
  }
  return true;
}

// A path in its plain written form and, where it exists, with every link resolved:
// either form of one folder may stand for the other.
std::vector<std::filesystem::path> forms_of(platform::FileTree& tree, const std::filesystem::path& path) {
  std::vector<std::filesystem::path> forms{path.lexically_normal()};
  if (auto resolved = tree.resolve(path)) forms.push_back(resolved->lexically_normal());
  return forms;
}

bool any_within(const std::vector<std::filesystem::path>& inner, const std::vector<std::filesystem::path>& outer) {
  for (const auto& i : inner) {
    for (const auto& o : outer) {
      if (lies_within(i, o)) return true;
    }
  }
  return false;
}

// Folders whose trees a clean must never reach into: those a candidate may not hold,
// and those it may not be or lie inside. Each is known by its written forms and by
// file identity, so that another name for one of them (a link resolved, a second mount
// of the same folder) is refused like the folder itself.
struct Guarded {
  std::vector<std::vector<std::filesystem::path>> must_not_hold;
  std::vector<std::vector<std::filesystem::path>> must_not_be_inside;
  std::vector<platform::FileIdentity> held_lineages;  // the first kind and every folder above them
  std::vector<platform::FileIdentity> personal;       // the second kind
};

Guarded guarded_folders(const platform::Platform& p) {
  Guarded g;
  for (std::string_view var : {"USERPROFILE", "LOCALAPPDATA", "APPDATA", "ProgramData", "SystemRoot", "ProgramFiles"}) {
    const auto folder = env_folder(p.env, var, {});
    if (!folder) continue;
    g.must_not_hold.push_back(forms_of(p.file_tree, *folder));
    if (auto open = p.file_tree.open_folder(*folder, true)) {
      if (auto line = (*open)->lineage()) g.held_lineages.insert(g.held_lineages.end(), line->begin(), line->end());
    }
  }
  for (std::string_view name : kUserFolders) {
    const std::string_view component[] = {name};
    const auto folder = env_folder(p.env, "USERPROFILE", component);
    if (!folder) continue;
    g.must_not_be_inside.push_back(forms_of(p.file_tree, *folder));
    if (auto open = p.file_tree.open_folder(*folder, true)) g.personal.push_back((*open)->identity());
  }
  return g;
}

// A drive prefix and the root count as one component each: a drive root has two and is
// refused. Written as "a root and at least one name below it", which reads the same on
// systems without drive letters.
bool below_a_root(const std::filesystem::path& path) {
  return text::is_below_a_root(path);
}

bool contains(const std::vector<platform::FileIdentity>& ids, const platform::FileIdentity& id) {
  return std::find(ids.begin(), ids.end(), id) != ids.end();
}

// Whether the folder, held open, is a guarded folder or holds one, or lies inside a
// personal folder, by identity. A folder whose ancestors cannot be told is refused.
bool guarded_by_identity(platform::OpenFolder& folder, const Guarded& guarded) {
  if (contains(guarded.held_lineages, folder.identity())) return true;
  const auto line = folder.lineage();
  if (!line) return true;
  return std::any_of(line->begin(), line->end(), [&](const auto& id) { return contains(guarded.personal, id); });
}

// A category's folders as judged, each held open from its judgement on, so that what
// is walked, deleted in and removed is the folder that was judged, whatever its path
// names by then; and those that are there but could not be opened.
struct JudgedFolders {
  std::vector<HeldFolder> safe;
  std::vector<UnreadFolder> unread;
};

// The variable's own folder is where the user or the system put it, and may be a link
// when something lies below it; a folder to clean never is, and no component below the
// variable's folder may be one either: a junction or a mount higher up would carry the
// whole clean elsewhere.
platform::SysResult<std::unique_ptr<platform::OpenFolder>> open_candidate(platform::FileTree& tree,
                                                                         const std::filesystem::path& base,
                                                                         std::span<const std::string_view> below) {
  auto folder = tree.open_folder(base, !below.empty());
  for (std::string_view name : below) {
    if (!folder) break;
    folder = (*folder)->open_subfolder(text::path_from_utf8(name));
  }
  return folder;
}

// The candidate's folder goes to `safe` when it passes the safe-folder test, to
// `unread` when it is there but cannot be opened, and nowhere when it is not there or
// is refused.
void judge(const platform::Platform& p, const CleanerFolder& candidate, const Guarded& guarded, JudgedFolders& out) {
  const auto base = env_folder(p.env, candidate.variable, {});
  if (!base) return;
  std::filesystem::path path = *base;
  for (std::string_view c : candidate.components) path /= text::path_from_utf8(c);
  if (!below_a_root(path)) return;
  auto folder = open_candidate(p.file_tree, *base, candidate.components);
  if (!folder && is_absent(folder.error())) return;
  const auto forms = forms_of(p.file_tree, path);
  for (const auto& g : guarded.must_not_hold) {
    if (any_within(g, forms)) return;
  }
  for (const auto& g : guarded.must_not_be_inside) {
    if (any_within(forms, g)) return;
  }
  if (!folder) {
    // There, but the system will not let it be opened: nothing in it can be judged or
    // cleaned, and the result says so.
    out.unread.push_back({path.native(), folder.error()});
    return;
  }
  if (guarded_by_identity(**folder, guarded)) return;
  out.safe.push_back({path.native(), std::move(*folder)});
}

JudgedFolders judge_folders(const platform::Platform& p, std::span<const CleanerFolder> candidates) {
  const Guarded guarded = guarded_folders(p);
  JudgedFolders judged;
  for (const CleanerFolder& c : candidates) judge(p, c, guarded, judged);
  return judged;
}

// Files a clean would delete: a reparse point that is not a link (a cloud file's
// placeholder, say) is never deleted, since that can delete what it stands for, so a
// scan does not count one either.
FileFilter filter_of(const CleanerCategory& c) {
  if (c.files == CleanerFiles::thumbnail_cache) {
    return [](const NativePath& p, const platform::FileFacts& f) {
      return f.reparse_tag == 0 && is_thumbnail_cache_file(std::filesystem::path(p));
    };
  }
  return [](const NativePath&, const platform::FileFacts& f) { return f.reparse_tag == 0; };
}

const CleanerCategory* find_category(std::string_view id) {
  for (const CleanerCategory& c : cleaner_categories()) {
    if (c.id == id) return &c;
  }
  return nullptr;
}

// Which starting folder a found path lies in (the deepest that holds it), and the names
// from there down to the path.
struct Located {
  const HeldFolder* root = nullptr;
  std::vector<NativePath> names;
};

Located locate(std::span<const HeldFolder> starts, const NativePath& path) {
  Located best;
  for (const HeldFolder& start : starts) {
    if (best.root != nullptr && start.path.size() <= best.root->path.size()) continue;
    if (auto names = names_below(start.path, path)) best = {&start, std::move(*names)};
  }
  return best;
}

// `folder` and the folders above it, as far as they are not marked yet.
void mark_with_parents(std::set<NativePath>& marked, NativePath folder) {
  constexpr auto sep = std::filesystem::path::preferred_separator;
  while (marked.insert(folder).second) {
    const std::size_t cut = folder.find_last_of(sep);
    if (cut == NativePath::npos || cut == 0) break;
    folder.resize(cut);
  }
}

// What a clean could not do, in the words the user reads: files it could not delete
// and folders it could not read. Denials alone in a category that needs administrator
// rights say so.
std::optional<std::string> left_alone(const CleanerCategory& category, std::uint64_t files, std::size_t folders,
                                      bool all_denied) {
  if (files == 0 && folders == 0) return std::nullopt;
  if (all_denied && category.needs_admin) {
    const std::string what = folders == 0  ? fmt::format("{} files", files)
                             : files == 0  ? fmt::format("{} folders", folders)
                                           : fmt::format("{} files and {} folders", files, folders);
    return fmt::format("{} need administrator rights. Run Tarnvik Rereva as administrator to clean them.", what);
  }
  if (folders == 0) return fmt::format("{} files were in use or protected and were left alone.", files);
  if (files == 0) return fmt::format("{} folders could not be read and were left alone.", folders);
  return fmt::format("{} files were in use or protected and {} folders could not be read; they were left alone.",
                     files, folders);
}

CleanResult clean_one(const platform::Platform& p, const CleanerCategory& category) {
  CleanResult result{std::string(category.id), 0, 0, 0, std::nullopt};
  const JudgedFolders judged = judge_folders(p, category.folders);
  if (judged.safe.empty() && judged.unread.empty()) {
    result.message = std::string(kNotFound);
    return result;
  }

  // Each folder's files are deleted while the walk holds that folder, right after it was
  // listed, and each only if it is still the file whose age and size were read. The
  // budget bounds the deleting too: past it, a file waiting its turn is left as one the
  // walk never reached.
  const auto deadline = p.time.monotonic_now() + kCleanBudget;
  std::set<NativePath> emptied;  // folders this clean deleted something in or below
  bool all_denied = true;
  const auto delete_taken = [&](const NativePath& folder_path, platform::OpenFolder& folder,
                                std::span<const FoundFile> taken) {
    bool any = false;
    for (const FoundFile& file : taken) {
      if (p.time.monotonic_now() > deadline) break;
      const auto deleted = folder.delete_file(name_of(file.path), file.identity);
      if (deleted) {
        ++result.deleted_files;
        result.freed_bytes += file.size;
        any = true;
      } else {
        ++result.skipped_files;
        if (deleted.error() != platform::err::access_denied) all_denied = false;
      }
    }
    if (any) mark_with_parents(emptied, folder_path);
  };
  const FileWalk walk =
      walk_old_files(p.time, judged.safe, filter_of(category), category.min_age, deadline, delete_taken);

  // Only folders this clean emptied go, children first: a folder another program just
  // made, and any folder of a category that picks files by name, stays. Each is reached
  // again from the held category folder, never by its path.
  if (category.files == CleanerFiles::all) {
    FolderChain chain;
    for (auto it = walk.subfolders.rbegin(); it != walk.subfolders.rend(); ++it) {
      if (!emptied.contains(*it)) continue;
      const Located at = locate(judged.safe, *it);
      if (at.root == nullptr || at.names.empty()) continue;
      const std::span<const NativePath> folders(at.names.data(), at.names.size() - 1);
      // A folder that is not empty, or no longer there, simply stays.
      if (auto folder = chain.reach(*at.root, folders)) (void)(*folder)->remove_empty_subfolder(at.names.back());
    }
  }

  const std::size_t unread = judged.unread.size() + walk.unread.size();
  for (const auto& list : {std::span(judged.unread), std::span(walk.unread)}) {
    for (const UnreadFolder& u : list) {
      if (u.error != platform::err::access_denied) all_denied = false;
    }
  }
  result.message = left_alone(category, result.skipped_files, unread, all_denied);
  return result;
}

}  // namespace

const std::vector<CleanerCategory>& cleaner_categories() {
  static const std::vector<CleanerCategory> categories{
      {86'400s, "user-temp", "User temporary files",
       "Files apps leave in your %TEMP% folder. Only files older than 24 hours are removed.",
       {{"TEMP", {}}}, CleanerFiles::all, false},
      {86'400s, "windows-temp", "Windows temporary files",
       "C:\\Windows\\Temp, used by installers and Windows services. Older than 24 hours only.",
       {{"SystemRoot", {"Temp"}}}, CleanerFiles::all, true},
      {259'200s, "update-cache", "Windows Update download cache",
       "Update packages Windows already installed. Windows downloads them again if needed. Older than 3 days only.",
       {{"SystemRoot", {"SoftwareDistribution", "Download"}}}, CleanerFiles::all, true},
      {0s, "shader-cache", "GPU shader caches",
       "DirectX, NVIDIA and AMD shader caches. Games rebuild them, so the first launch after cleaning can stutter "
       "briefly.",
       {{"LOCALAPPDATA", {"D3DSCache"}},
        {"LOCALAPPDATA", {"NVIDIA", "DXCache"}},
        {"LOCALAPPDATA", {"NVIDIA", "GLCache"}},
        {"LOCALAPPDATA", {"AMD", "DxCache"}},
        {"LOCALAPPDATA", {"AMD", "DxcCache"}}},
       CleanerFiles::all, false},
      {0s, "thumbnail-cache", "Thumbnail and icon cache",
       "Explorer's thumbnail and icon databases. Explorer rebuilds them; files it has open are skipped.",
       {{"LOCALAPPDATA", {"Microsoft", "Windows", "Explorer"}}}, CleanerFiles::thumbnail_cache, false},
      {0s, "crash-dumps", "App crash dumps", "Memory dumps written when apps crash, in %LOCALAPPDATA%\\CrashDumps.",
       {{"LOCALAPPDATA", {"CrashDumps"}}}, CleanerFiles::all, false},
      {3'600s, "error-reports", "Windows error reports", "Archived and queued Windows Error Reporting files.",
       {{"ProgramData", {"Microsoft", "Windows", "WER", "ReportArchive"}},
        {"ProgramData", {"Microsoft", "Windows", "WER", "ReportQueue"}},
        {"LOCALAPPDATA", {"Microsoft", "Windows", "WER", "ReportArchive"}}},
       CleanerFiles::all, true},
  };
  return categories;
}

std::vector<HeldFolder> existing_safe_folders(const platform::Platform& p, std::span<const CleanerFolder> candidates) {
  return judge_folders(p, candidates).safe;
}

bool is_thumbnail_cache_file(const std::filesystem::path& path) {
  const auto name = text::exact_path_to_utf8(path.filename());
  if (!name) return false;
  const std::string lower = text::ascii_lower(*name);
  return (lower.starts_with("thumbcache_") || lower.starts_with("iconcache_")) && lower.ends_with(".db");
}

std::vector<CleanerScanEntry> scan_cleaner(const platform::Platform& p) {
  std::vector<CleanerScanEntry> entries;
  for (const CleanerCategory& c : cleaner_categories()) {
    CleanerScanEntry e{std::string(c.id), std::string(c.label), std::string(c.description), c.needs_admin,
                       false, 0, 0, false};
    // A folder that is there but cannot be read is available: a clean of it says why it
    // could not clean it.
    const JudgedFolders judged = judge_folders(p, c.folders);
    e.available = !judged.safe.empty() || !judged.unread.empty();
    if (!judged.safe.empty()) {
      const FileWalk walk =
          walk_old_files(p.time, judged.safe, filter_of(c), c.min_age, p.time.monotonic_now() + kScanBudget);
      e.files = walk.files.size();
      for (const FoundFile& f : walk.files) e.bytes += f.size;
      e.truncated = walk.truncated;
    }
    entries.push_back(std::move(e));
  }
  return entries;
}

std::vector<CleanResult> clean_categories(const platform::Platform& p, std::span<const std::string> ids) {
  std::vector<CleanResult> results;
  for (const std::string& id : ids) {
    const CleanerCategory* c = find_category(id);
    if (c == nullptr) continue;
    results.push_back(clean_one(p, *c));
  }
  return results;
}

Result<std::vector<CleanResult>> clean_with_consent(const platform::Platform& p, std::span<const std::string> ids,
                                                    consent::PromptLock& prompt_lock, std::string_view site) {
  std::vector<std::string> accepted;
  for (const std::string& id : ids) {
    if (accepted.size() == kMaxCleanIds) break;
    if (find_category(id) != nullptr) accepted.push_back(id);
  }
  if (accepted.empty()) return fail("Pick at least one category to clean");

  // The sizes in the box come from a scan made under the prompt lock, which stays held
  // until the clean is done.
  const auto agreed = consent::ask(prompt_lock, p.boxes, [&] {
    std::string lines;
    for (const CleanerScanEntry& e : scan_cleaner(p)) {
      if (std::find(accepted.begin(), accepted.end(), e.id) == accepted.end()) continue;
      if (!lines.empty()) lines += '\n';
      lines += fmt::format("{} ({:.1f} MB)", e.label, static_cast<double>(e.bytes) / 1'048'576.0);
    }
    return fmt::format(
        "Delete these junk files for {}?\n\n{}\n\nOnly temp and cache files are removed. Personal files, browser "
        "profiles and saved accounts are never touched. Files in use are skipped.",
        site, lines);
  });
  if (!agreed) return fail(agreed.error());
  return clean_categories(p, accepted);
}

}  // namespace tt::tools
