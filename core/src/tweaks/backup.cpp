#include "tt/tweaks/backup.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "tt/text/paths.hpp"

namespace tt::tweaks {
namespace {

// The one load that meets a file or folder the program did not make fails saying so;
// it is set aside by then, so the next load goes on without it.
std::unexpected<std::string> set_aside_failure(const SetAside& moved) {
  return fail(fmt::format("{}, and nothing was changed. Try again to go on without it.", set_aside_notice(moved)));
}

// "<what>: <path>: <the system's reason>": a failure that concerns a file of the data
// folder says which.
std::string failure_at(std::string_view what, const std::filesystem::path& path, const platform::SystemErrors& errors,
                       platform::WinError error) {
  return fmt::format("{}: {}: {}", what, text::path_to_utf8(path), platform::os_error_text(errors, error));
}

}  // namespace

Result<Backup> load_backup(platform::FileSystem& files, const platform::Crypto& crypto,
                           const platform::SystemErrors& errors, const std::filesystem::path& path) {
  // Restore writes what this file names, with administrator rights, and any user may
  // create folders where the data folder lives: only a file the program wrote is believed.
  const DataFile file = read_data_file(files, crypto, path);
  if (std::holds_alternative<MissingFile>(file)) return Backup{};
  if (const auto* moved = std::get_if<SetAside>(&file)) return set_aside_failure(*moved);
  if (const auto* unreadable = std::get_if<UnreadableFile>(&file)) {
    const bool folder = unreadable->step == UnreadableFile::Step::folder;
    return fail(folder ? failure_at("Couldn't protect the backup folder", path.parent_path(), errors, unreadable->error)
                       : failure_at("Couldn't read backup file", path, errors, unreadable->error));
  }
  auto backup = json::from_text<Backup>(std::get<std::string>(file));
  if (!backup) {
    return fail(fmt::format("Backup file is unreadable ({}). It was left untouched at {}", backup.error(),
                            text::path_to_utf8(path)));
  }
  return std::move(*backup);
}

Result<ReadOnlyBackup> read_backup(platform::FileSystem& files, const platform::Crypto& crypto,
                                   const platform::SystemErrors& errors, BackupStore& store) {
  ReadOnlyBackup read{std::unique_lock(store.lock), {}};
  auto backup = load_backup(files, crypto, errors, store.path);
  if (!backup) return fail(std::move(backup.error()));
  read.backup = std::move(*backup);
  return read;
}

std::filesystem::path backup_lock_path(const std::filesystem::path& backup) {
  std::filesystem::path lock = backup;
  lock += ".lock";
  return lock;
}

Result<LockedBackup> lock_backup(platform::FileSystem& files, const platform::Crypto& crypto,
                                 const platform::SystemErrors& errors, BackupStore& store, IfMissing if_no_folder) {
  LockedBackup held;
  // The lock file is itself a file of the data folder: the folder is made the program's
  // own before it is opened, and one that is not the program's own is set aside.
  auto folder = own_data_folder(files, crypto, store.path.parent_path(), if_no_folder);
  if (!folder) {
    return fail(failure_at("Couldn't protect the backup folder", store.path.parent_path(), errors, folder.error()));
  }
  if (*folder) return set_aside_failure(**folder);

  // A lock file someone else made (and may hold locked for ever), or anything else at its
  // name, is set aside and a new one made, which no one else may open; the old one's
  // holder then locks a file that nothing else uses.
  const std::filesystem::path lock_path = backup_lock_path(store.path);
  auto lock = lock_data_file(files, crypto, lock_path);
  if (!lock) {
    if (if_no_folder == IfMissing::leave && platform::is_missing(lock.error())) {
      held.in_process = std::unique_lock(store.lock);  // no data folder yet
      return held;
    }
    return fail(failure_at("Couldn't lock the backup file", lock_path, errors, lock.error()));
  }
  held.across_processes = std::move(*lock);
  // Taken once the lock file is held: waiting for another copy's change holds up no
  // reader of this process.
  held.in_process = std::unique_lock(store.lock);

  auto backup = load_backup(files, crypto, errors, store.path);
  if (!backup) return fail(std::move(backup.error()));
  held.backup = std::move(*backup);
  return held;
}

Result<void> save_backup(platform::FileSystem& files, const platform::Crypto& crypto,
                         const platform::SystemErrors& errors, const Backup& backup,
                         const std::filesystem::path& path) {
  if (auto made = files.create_protected_directories(path.parent_path()); !made) {
    return fail(fmt::format("Couldn't create backup folder: {}", platform::os_error_text(errors, made.error())));
  }
  auto written = write_data_file(files, crypto, path, json::to_pretty(backup));
  if (!written) {
    const bool moving = written.error().step == platform::SaveFailure::Step::replace;
    return fail(failure_at(moving ? "Couldn't save backup" : "Couldn't write backup", path, errors,
                           written.error().error));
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
