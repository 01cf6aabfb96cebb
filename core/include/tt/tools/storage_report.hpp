#pragma once
// The storage report: how much six personal folders hold, the largest files, groups of
// files with the same content, and how full each local disk is. It only reads.

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tt/json/record.hpp"
#include "tt/platform/platform.hpp"
#include "tt/result.hpp"
#include "tt/tools/file_walk.hpp"
#include "tt/tools/powershell_queries.hpp"

namespace tt::tools {

inline constexpr std::array<std::string_view, 6> kUserFolders = {"Downloads", "Desktop", "Documents",
                                                                 "Videos",    "Music",   "Pictures"};

inline constexpr std::uint64_t kDefaultMinLargeBytes = 524'288'000;  // 500 MiB
inline constexpr std::uint64_t kMinLargeBytesFloor = 52'428'800;     // 50 MiB
inline constexpr std::uint64_t kMinLargeBytesCeiling = 21'474'836'480;  // 20 GiB
inline constexpr std::size_t kMaxLargeFiles = 150;
inline constexpr std::uint64_t kDuplicateMinBytes = 1'048'576;
inline constexpr std::size_t kDuplicateGroupCap = 50;
inline constexpr std::size_t kHashChunkBytes = 1'048'576;
inline constexpr std::chrono::seconds kStorageWalkBudget{40};
inline constexpr std::chrono::seconds kDuplicateBudget{20};

struct FileEntry {
  std::string path;
  std::uint64_t bytes = 0;
  friend bool operator==(const FileEntry&, const FileEntry&) = default;
};

struct DuplicateGroup {
  std::uint64_t bytes = 0;
  std::vector<std::string> paths;
  friend bool operator==(const DuplicateGroup&, const DuplicateGroup&) = default;
};

struct StorageReport {
  std::vector<Drive> drives;
  std::vector<FileEntry> folders;
  std::vector<FileEntry> large_files;
  std::vector<DuplicateGroup> duplicates;
  bool truncated = false;
};

// One group of files with the same size and content hash: indices into the file list
// searched, in hashing order.
struct DuplicateSet {
  std::uint64_t bytes = 0;
  std::vector<std::size_t> files;
  friend bool operator==(const DuplicateSet&, const DuplicateSet&) = default;
};

struct DuplicateSearch {
  std::vector<DuplicateSet> sets;  // largest size first
  bool truncated = false;          // stopped by the deadline or the group cap
};

// How many threads hash at once by default: the machine's processors, at most eight.
unsigned default_hash_threads();

// A starting folder of walked files, held open from its walk until its files are read:
// the files from `first` on, up to the next root's `first`, were found in it.
struct WalkedRoot {
  std::size_t first = 0;
  HeldFolder folder;
};

// Finds the files of at least 1 MiB that share their size and SipHash-1-3 content
// hash, size by size, largest first. Before each size the search stops (truncated)
// once past the deadline or once 50 groups are found; a size whose hashing runs past
// the deadline is given up, and the search stops there too. Each file is read where the
// walk found it: from its held starting folder down through folders opened one from
// another, none of them a link or a mount, and only while it is still the file the walk
// measured; another file there, or one that cannot be read, or whose size no longer
// matches, is left out. The same file reached by two names (hard links, a folder seen
// twice) counts once, under its first name. Several threads hash at once; the result is
// the same as hashing one size after another.
DuplicateSearch find_duplicates(const platform::TimeSource& time, std::span<const FoundFile> files,
                                std::span<const WalkedRoot> roots, std::chrono::steady_clock::time_point deadline,
                                unsigned threads = default_hash_threads());

// The report, with the files of at least `min_large_bytes` (clamped to 50 MiB to
// 20 GiB) as its large files.
StorageReport build_storage_report(const platform::Platform& p, std::uint64_t min_large_bytes);

}  // namespace tt::tools

template <>
struct tt::json::Record<tt::tools::FileEntry> {
  using T = tt::tools::FileEntry;
  static constexpr std::string_view name = "FileEntry";
  static constexpr auto fields = std::make_tuple(required("path", &T::path), required("bytes", &T::bytes));
};

template <>
struct tt::json::Record<tt::tools::DuplicateGroup> {
  using T = tt::tools::DuplicateGroup;
  static constexpr std::string_view name = "DuplicateGroup";
  static constexpr auto fields = std::make_tuple(required("bytes", &T::bytes), required("paths", &T::paths));
};

template <>
struct tt::json::Record<tt::tools::StorageReport> {
  using T = tt::tools::StorageReport;
  static constexpr std::string_view name = "StorageReport";
  static constexpr auto fields =
      std::make_tuple(required("drives", &T::drives), required("folders", &T::folders),
                      required("largeFiles", &T::large_files), required("duplicates", &T::duplicates),
                      required("truncated", &T::truncated));
};
