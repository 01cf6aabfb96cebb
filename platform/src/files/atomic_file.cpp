#include "tt/files/atomic_file.hpp"

namespace tt::files {
namespace {

std::unexpected<WriteFailure> failed(WriteFailure::Step step, platform::WinError error) {
  return std::unexpected<WriteFailure>(WriteFailure{step, error});
}

}  // namespace

std::filesystem::path temporary_sibling(const std::filesystem::path& path) {
  std::filesystem::path tmp = path;
  tmp += ".tmp";
  return tmp;
}

std::expected<void, WriteFailure> write_file_atomically(
    platform::FileSystem& files, const std::filesystem::path& path, std::string_view bytes,
    const std::function<bool(const std::filesystem::path& temporary)>& move_aside) {
  const std::filesystem::path tmp = temporary_sibling(path);
  // A temporary file left by an earlier run (or put there by someone else) is removed
  // first, so the file written below is always a new one of this process.
  if (auto removed = files.remove_file(tmp); !removed && !platform::is_missing(removed.error())) {
    if (!move_aside || !move_aside(tmp)) return failed(WriteFailure::Step::write, removed.error());
  }
  if (auto written = files.write_file(tmp, bytes); !written) {
    (void)files.remove_file(tmp);
    return failed(WriteFailure::Step::write, written.error());
  }
  if (auto moved = files.replace_file(tmp, path); !moved) {
    (void)files.remove_file(tmp);
    return failed(WriteFailure::Step::replace, moved.error());
  }
  // The new content is in place once the move is done; flushing the folder only makes
  // the move survive a power cut. A failed flush is not a failed write: the caller
  // must not report "nothing was saved" for a file that holds the new content.
  (void)files.flush_directory(path.parent_path());
  return {};
}

}  // namespace tt::files
