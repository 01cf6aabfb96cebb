#pragma once
// The one way the program writes a file that must survive a crash or a power cut: the
// whole content goes to a fresh sibling file first, which then replaces the target, so
// the target always holds either its old or its new content in full.

#include <expected>
#include <filesystem>
#include <functional>
#include <string_view>

#include "tt/platform/files.hpp"

namespace tt::files {

struct WriteFailure {
  enum class Step {
    write,    // the temporary file could not be cleared or written
    replace,  // the temporary file could not be moved over the target
  };
  Step step;
  platform::WinError error;
};

// "<path>.tmp": for "backup.json" that is "backup.json.tmp".
std::filesystem::path temporary_sibling(const std::filesystem::path& path);

// Writes `bytes` to the temporary sibling (removing a stale one first, so the file
// written is always this process's own, and flushed to the disk), moves it over `path`,
// then flushes the folder so the move itself survives a power cut. The folder must
// exist. On failure the temporary file is not left behind. What stands at the temporary
// name and cannot be removed is handed to `move_aside`, when given, which tells whether
// the name is free now; else the write fails.
std::expected<void, WriteFailure> write_file_atomically(
    platform::FileSystem& files, const std::filesystem::path& path, std::string_view bytes,
    const std::function<bool(const std::filesystem::path& temporary)>& move_aside = {});

}  // namespace tt::files
