#pragma once
// The backup file: every original value the program changed, kept until it is put back.

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "tt/platform/crypto.hpp"
#include "tt/platform/files.hpp"
#include "tt/platform/system_errors.hpp"
#include "tt/result.hpp"
#include "tt/tweaks/catalogue.hpp"
#include "tt/tweaks/data_folder.hpp"
#include "tt/tweaks/target.hpp"

namespace tt::tweaks {

// One backed-up original.
struct Saved {
  Target target;
  std::optional<Value> original;  // nothing when the value did not exist
  std::uint64_t seq = 0;
  std::uint64_t saved_at = 0;  // seconds since 1970-01-01 UTC
};

struct Backup {
  std::uint64_t next_seq = 0;
  std::map<std::string, std::vector<Saved>> tweaks;  // ordered by the ids' bytes
};

// The backup file's path and the one lock that serialises every use of it in this
// process. One per process, shared by the window's commands and the agent.
struct BackupStore {
  explicit BackupStore(std::filesystem::path file) : path(std::move(file)) {}
  const std::filesystem::path path;
  std::mutex lock;
};

// Reads the backup file, believing it only when the program wrote it (read_data_file). A
// missing file is an empty backup; a file that does not parse is never touched and keeps
// failing with "Backup file is unreadable (...)"; a file (or data folder) the program did
// not make is set aside, and this one load fails saying so, so the next goes on without it.
// A failure to read names the file.
Result<Backup> load_backup(platform::FileSystem& files, const platform::Crypto& crypto,
                           const platform::SystemErrors& errors, const std::filesystem::path& path);

// The backup as it stands, for status and native info, which only read it, loaded under
// the store's lock in this process, held until this goes. It never waits for another copy
// of the program, whose saves each replace the file whole, and nothing is created or
// locked on the disk, so it reads a read-only or full drive as well as any.
struct ReadOnlyBackup {
  std::unique_lock<std::mutex> in_process;
  Backup backup;
};
Result<ReadOnlyBackup> read_backup(platform::FileSystem& files, const platform::Crypto& crypto,
                                   const platform::SystemErrors& errors, BackupStore& store);

// "backup.json.lock" beside "backup.json": the file every copy of the program locks.
std::filesystem::path backup_lock_path(const std::filesystem::path& backup);

// The backup loaded under the lock file beside it, which every copy of the program takes
// to change the backup, so no two load-change-saves overlap even across processes, and
// under the store's lock in this process. Both are held until this goes. The lock file is
// taken first: a change that waits for another copy keeps no reader of this process
// waiting with it. An apply, which may save the first backup, passes IfMissing::create:
// the data folder is made first, so the lock is taken before the first save too.
// Otherwise a missing data folder holds no lock file: there is nothing to read, the
// backup is empty, and nothing is saved from an empty backup.
struct LockedBackup {
  std::unique_ptr<platform::FileLock> across_processes;
  std::unique_lock<std::mutex> in_process;
  Backup backup;
};
Result<LockedBackup> lock_backup(platform::FileSystem& files, const platform::Crypto& crypto,
                                 const platform::SystemErrors& errors, BackupStore& store, IfMissing if_no_folder);
// Writes the whole backup to "<path>.tmp" (flushed to the disk), then moves it over the
// file, so the file always holds either the old or the new backup in full. Whatever stands
// at the temporary name and cannot be removed is set aside first (write_data_file).
Result<void> save_backup(platform::FileSystem& files, const platform::Crypto& crypto,
                         const platform::SystemErrors& errors, const Backup& backup,
                         const std::filesystem::path& path);
// The backed-up tweak ids, newest first (highest seq), ties in id order.
std::vector<std::string> backed_up_ids(const Backup& backup);

}  // namespace tt::tweaks

namespace tt::json {

template <>
struct Record<tweaks::Saved> {
  static constexpr std::string_view name = "Saved";
  static constexpr auto fields =
      std::make_tuple(required("target", &tweaks::Saved::target), optional("original", &tweaks::Saved::original),
                      required("seq", &tweaks::Saved::seq), required("savedAt", &tweaks::Saved::saved_at));
};

template <>
struct Record<tweaks::Backup> {
  static constexpr std::string_view name = "Backup";
  static constexpr auto fields = std::make_tuple(defaulted("nextSeq", &tweaks::Backup::next_seq),
                                                 defaulted("tweaks", &tweaks::Backup::tweaks));
};

}  // namespace tt::json
