#include "backup_ids.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <map>

#include "tt/text/paths.hpp"

namespace tt::shell {
namespace {

// The parts of the backup file that give the order of its tweaks.
struct SavedEntry {
  json::Node target;
  std::uint64_t seq = 0;
  std::uint64_t saved_at = 0;
};
struct BackupIndex {
  std::uint64_t next_seq = 0;
  std::map<std::string, std::vector<SavedEntry>> tweaks;
};

}  // namespace
}  // namespace tt::shell

namespace tt::json {
template <>
struct Record<shell::SavedEntry> {
  static constexpr std::string_view name = "Saved";
  static constexpr auto fields =
      std::make_tuple(required("target", &shell::SavedEntry::target), required("seq", &shell::SavedEntry::seq),
                      required("savedAt", &shell::SavedEntry::saved_at));
};
template <>
struct Record<shell::BackupIndex> {
  static constexpr std::string_view name = "Backup";
  static constexpr auto fields = std::make_tuple(defaulted("nextSeq", &shell::BackupIndex::next_seq),
                                                 defaulted("tweaks", &shell::BackupIndex::tweaks));
};
}  // namespace tt::json

namespace tt::shell {

BackedUpIds provisional_backed_up_ids(platform::Platform& platform) {
  return [&platform](const std::filesystem::path& file) -> Result<std::vector<std::string>> {
    auto bytes = platform.files.read_file(file);
    if (!bytes) {
      if (bytes.error() == platform::err::file_not_found || bytes.error() == platform::err::path_not_found) {
        return std::vector<std::string>{};
      }
      return fail(fmt::format("Couldn't read backup file: {}", platform::os_error_text(platform.errors, bytes.error())));
    }
    auto backup = json::from_text<BackupIndex>(*bytes);
    if (!backup) {
      return fail(fmt::format("Backup file is unreadable ({}). It was left untouched at {}", backup.error(),
                              text::path_to_utf8(file)));
    }
    std::vector<std::pair<std::uint64_t, std::string>> newest;
    for (const auto& [id, entries] : backup->tweaks) {
      std::uint64_t top = 0;
      for (const SavedEntry& e : entries) top = std::max(top, e.seq);
      newest.emplace_back(top, id);
    }
    std::stable_sort(newest.begin(), newest.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    std::vector<std::string> ids;
    for (auto& entry : newest) ids.push_back(std::move(entry.second));
    return ids;
  };
}

}  // namespace tt::shell
