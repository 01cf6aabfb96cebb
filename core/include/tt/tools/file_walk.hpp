#pragma once
// Folders of the PC tools that handle files: folder paths built from environment
// variables, and the walk over folder trees that never follows a link.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "tt/platform/environment.hpp"
#include "tt/platform/file_tree.hpp"
#include "tt/platform/time_source.hpp"

namespace tt::tools {

// The folder named by the environment variable with `components` appended in order, or
// nothing when the variable is unset or does not hold an absolute path. Whether the
// folder exists is not tested.
std::optional<std::filesystem::path> env_folder(const platform::Environment& env, std::string_view variable,
                                                std::span<const std::string_view> components);

// A full path in the system's own form. A walk keeps paths as plain text: a
// std::filesystem::path per file would cost an allocation per path component, which on
// hundreds of thousands of files is most of a walk's time.
using NativePath = std::filesystem::path::string_type;

struct FoundFile {
  NativePath path;
  std::uint64_t size = 0;
  platform::FileIdentity identity;  // which file was measured, to act on that one only
};

// A folder the walk could not read: it could not be opened or listed, for `error`.
struct UnreadFolder {
  NativePath path;
  platform::WinError error = 0;
};

struct FileWalk {
  std::vector<FoundFile> files;         // in the order the walk met them
  std::vector<NativePath> subfolders;   // below the starting folders; parents first
  std::vector<UnreadFolder> unread;     // folders met that are there but could not be read
  bool truncated = false;               // stopped by the deadline or the file limit
};

// A walk stops before listing another folder once it holds more than this many files
// minus one; a single folder can still take it past.
inline constexpr std::size_t kWalkFileLimit = 400'000;

// Whether a folder that could not be opened is simply not there to read: missing, no
// folder, or a link or mount point that is never entered. Any other failure leaves a
// folder that is there unread.
bool is_absent(platform::WinError error);

// Whether a file is taken, given its full path and its own facts.
using FileFilter = std::function<bool(const NativePath&, const platform::FileFacts&)>;

inline bool any_file(const NativePath&, const platform::FileFacts&) { return true; }

// `folder` and one entry name below it.
NativePath join_path(const NativePath& folder, const NativePath& name);

// The last component of a path the walk built.
NativePath name_of(const NativePath& path);

// The names that lead from `root` down to `path`, which a walk built from `root`'s own
// text; nothing when `path` does not lie below `root`.
std::optional<std::vector<NativePath>> names_below(const NativePath& root, const NativePath& path);

// A starting folder held open, and the path its files are named by. What a walk from it
// finds is found in this very folder, whatever its path names by then.
struct HeldFolder {
  NativePath path;
  std::shared_ptr<platform::OpenFolder> folder;
};

// Called once for each folder the walk listed, while it is still held open, with the
// files taken from it (the last ones of the walk's `files`): what is done to them
// through `folder` is done to the very files that were measured.
using FolderVisitor =
    std::function<void(const NativePath& folder_path, platform::OpenFolder& folder, std::span<const FoundFile> taken)>;

// Walks the starting folders depth first: the last starting folder first, and the
// subfolders of a folder after all its entries, the last found first. Each folder is
// listed through the folder held open, and each subfolder opened from its held parent
// by an open that refuses a link or another mount, so links, junctions and mount
// points below the starting folders are never entered or taken as files. Takes the
// files the filter accepts that were last written at least `min_age` before the walk
// began (a time in the future counts as age 0). The deadline and the file limit are
// tested only before a folder is listed. Never fails: a folder that cannot be read is
// left out and named in `unread`.
FileWalk walk_old_files(const platform::TimeSource& time, std::span<const HeldFolder> starts, const FileFilter& filter,
                        std::chrono::nanoseconds min_age, std::chrono::steady_clock::time_point deadline,
                        const FolderVisitor& visit = {});

// The same from plain starting folders, each opened first, a link there followed.
FileWalk walk_old_files(platform::FileTree& tree, const platform::TimeSource& time,
                        std::span<const std::filesystem::path> starts, const FileFilter& filter,
                        std::chrono::nanoseconds min_age, std::chrono::steady_clock::time_point deadline);

// Folders below a held starting folder, reached again by the names a walk met them by,
// each opened from the one above it by an open that refuses a link or a mount: what is
// reached lies in the very folder that was walked. The folders on the way stay open and
// serve the next reach as far as its names are the same.
class FolderChain {
 public:
  platform::SysResult<platform::OpenFolder*> reach(const HeldFolder& root, std::span<const NativePath> names);

 private:
  std::vector<NativePath> names_;                             // one per folder after the root
  std::vector<std::shared_ptr<platform::OpenFolder>> open_;  // the root, then one per name
};

}  // namespace tt::tools
