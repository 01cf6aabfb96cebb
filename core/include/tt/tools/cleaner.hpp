#pragma once
// The junk-file cleaner: seven fixed categories of temporary and cache files. A scan
// measures what a clean would delete; a clean deletes the categories a site names once
// the user has agreed on the PC. Nothing outside the category folders is ever deleted,
// no link is ever followed, and a category folder itself is never removed.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tt/consent/prompt_lock.hpp"
#include "tt/json/record.hpp"
#include "tt/platform/platform.hpp"
#include "tt/result.hpp"
#include "tt/tools/file_walk.hpp"

namespace tt::tools {

// A candidate folder: the folder an environment variable names, with components below.
struct CleanerFolder {
  std::string_view variable;
  std::vector<std::string_view> components;
};

enum class CleanerFiles : std::uint8_t { all, thumbnail_cache };

struct CleanerCategory {
  std::chrono::seconds min_age;
  std::string_view id;
  std::string_view label;
  std::string_view description;
  std::vector<CleanerFolder> folders;
  CleanerFiles files = CleanerFiles::all;
  bool needs_admin = false;
};

// The seven categories, in the order they are scanned and shown.
const std::vector<CleanerCategory>& cleaner_categories();

inline constexpr std::size_t kMaxCleanIds = 16;
inline constexpr std::chrono::seconds kScanBudget{25};
inline constexpr std::chrono::seconds kCleanBudget{50};

struct CleanerScanEntry {
  std::string id;
  std::string label;
  std::string description;
  bool needs_admin = false;
  bool available = false;
  std::uint64_t files = 0;
  std::uint64_t bytes = 0;
  bool truncated = false;
};

struct CleanResult {
  std::string id;
  std::uint64_t deleted_files = 0;
  std::uint64_t freed_bytes = 0;
  std::uint64_t skipped_files = 0;
  std::optional<std::string> message;
  friend bool operator==(const CleanResult&, const CleanResult&) = default;
};

// The candidates that pass the safe-folder test, in order, each held open as it was
// judged: what is walked, deleted in and removed later is this very folder, whatever
// its path names by then. A folder passes when it is not a drive root, exists as a
// folder, and neither it nor any component below its variable's folder is a link,
// junction or mount point; and when it neither holds one of the user's or the system's
// main folders (profile, application data, ProgramData, Windows, Program Files) nor is
// or lies inside one of the six personal folders, under any name: a variable pointed at
// such a folder, or at another mount of it, would otherwise turn a clean on personal
// files.
std::vector<HeldFolder> existing_safe_folders(const platform::Platform& p, std::span<const CleanerFolder> candidates);

// thumbcache_*.db and iconcache_*.db, in any ASCII letter case.
bool is_thumbnail_cache_file(const std::filesystem::path& path);

// One entry per category, in table order. Never fails. A category whose folder is there
// but cannot be opened is available, with nothing counted in that folder.
std::vector<CleanerScanEntry> scan_cleaner(const platform::Platform& p);

// Cleans each id's category (ids must name categories), one result per id, in order. A
// category with no folder to clean is "Folder not found on this PC"; folders that are
// there but could not be read are told in the result's message beside the files that
// could not be deleted.
std::vector<CleanResult> clean_categories(const platform::Platform& p, std::span<const std::string> ids);

// The web's clean: accepts the first 16 of `ids` that name categories, takes the prompt
// lock without waiting, scans, asks in the Yes/No box naming `site`, and cleans on Yes,
// still under the lock.
Result<std::vector<CleanResult>> clean_with_consent(const platform::Platform& p, std::span<const std::string> ids,
                                                    consent::PromptLock& prompt_lock, std::string_view site);

}  // namespace tt::tools

template <>
struct tt::json::Record<tt::tools::CleanerScanEntry> {
  using T = tt::tools::CleanerScanEntry;
  static constexpr std::string_view name = "CleanerScanEntry";
  static constexpr auto fields = std::make_tuple(
      required("id", &T::id), required("label", &T::label), required("description", &T::description),
      required("needsAdmin", &T::needs_admin), required("available", &T::available), required("files", &T::files),
      required("bytes", &T::bytes), required("truncated", &T::truncated));
};

template <>
struct tt::json::Record<tt::tools::CleanResult> {
  using T = tt::tools::CleanResult;
  static constexpr std::string_view name = "CleanResult";
  static constexpr auto fields = std::make_tuple(
      required("id", &T::id), required("deletedFiles", &T::deleted_files), required("freedBytes", &T::freed_bytes),
      required("skippedFiles", &T::skipped_files), optional("message", &T::message));
};
