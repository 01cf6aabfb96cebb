#include "tt/tweaks/backup.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "tt/text/paths.hpp"

namespace tt::tweaks {
namespace {

bool is_missing(platform::WinError code) {
  return code == platform::err::file_not_found || code == platform::err::path_not_found;
}

std::filesystem::path temporary_path(const std::filesystem::path& path) {
  std::filesystem::path tmp = path;
  tmp.replace_extension("json.tmp");
  return tmp;
}

}  // namespace

Result<Backup> load_backup(platform::FileSystem& files, const platform::SystemErrors& errors,
                           const std::filesystem::path& path) {
  auto bytes = files.read_file(path);
  if (!bytes) {
    if (is_missing(bytes.error())) return Backup{};
    return fail(fmt::format("Couldn't read backup file: {}", platform::os_error_text(errors, bytes.error())));
  }
  auto backup = json::from_text<Backup>(*bytes);
  if (!backup) {
    return fail(fmt::format("Backup file is unreadable ({}). It was left untouched at {}", backup.error(),
                            text::path_to_utf8(path)));
  }
  return std::move(*backup);
}

Result<void> save_backup(platform::FileSystem& files, const platform::SystemErrors& errors, const Backup& backup,
                         const std::filesystem::path& path) {
  if (auto made = files.create_protected_directories(path.parent_path()); !made) {
    return fail(fmt::format("Couldn't create backup folder: {}", platform::os_error_text(errors, made.error())));
  }
  const std::filesystem::path tmp = temporary_path(path);
  // A temporary file left by an earlier run (or put there by someone else) is removed
  // first, so the file written below is always a new one of this process.
  if (auto removed = files.remove_file(tmp); !removed && !is_missing(removed.error())) {
    return fail(fmt::format("Couldn't write backup: {}", platform::os_error_text(errors, removed.error())));
  }
  if (auto written = files.write_file(tmp, json::to_pretty(backup)); !written) {
    return fail(fmt::format("Couldn't write backup: {}", platform::os_error_text(errors, written.error())));
  }
  if (auto moved = files.replace_file(tmp, path); !moved) {
    return fail(fmt::format("Couldn't save backup: {}", platform::os_error_text(errors, moved.error())));
  }
  return {};
}

std::vector<std::string> backed_up_ids(const Backup& backup) {
  std::vector<std::pair<std::uint64_t, const std::string*>> newest;
  newest.reserve(backup.tweaks.size());
  for (const auto& [id, saved] : backup.tweaks) {
    std::uint64_t top = 0;
    for (const Saved& s : saved) top = std::max(top, s.seq);
    newest.emplace_back(top, &id);
  }
  std::stable_sort(newest.begin(), newest.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  std::vector<std::string> ids;
  ids.reserve(newest.size());
  for (const auto& [seq, id] : newest) ids.push_back(*id);
  return ids;
}

}  // namespace tt::tweaks
