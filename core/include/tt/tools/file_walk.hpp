#pragma once
// Folders of the PC tools that handle files: folder paths built from environment
// variables, and the walk over folder trees that never follows a link.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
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
};

struct FileWalk {
  std::vector<FoundFile> files;         // in the order the walk met them
  std::vector<NativePath> subfolders;   // below the starting folders; parents first
  bool truncated = false;               // stopped by the deadline or the file limit
};

// A walk stops before listing another folder once it holds more than this many files
// minus one; a single folder can still take it past.
inline constexpr std::size_t kWalkFileLimit = 400'000;

using FileFilter = std::function<bool(const NativePath&)>;

inline bool any_file(const NativePath&) { return true; }

// `folder` and one entry name below it.
NativePath join_path(const NativePath& folder, const NativePath& name);

// Walks the starting folders depth first: the last starting folder first, and the
// subfolders of a folder after all its entries, the last found first. Links, junctions
// and mount points below the starting folders are never entered or taken as files.
// Takes the files the filter accepts that were last written at least `min_age` before
// the walk began (a time in the future counts as age 0). The deadline and the file
// limit are tested only before a folder is listed. Never fails: what cannot be read is
// left out.
FileWalk walk_old_files(platform::FileTree& tree, const platform::TimeSource& time,
                        std::span<const std::filesystem::path> starts, const FileFilter& filter,
                        std::chrono::nanoseconds min_age, std::chrono::steady_clock::time_point deadline);

}  // namespace tt::tools
