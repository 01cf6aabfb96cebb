#pragma once
// The one folder that holds every file the program keeps, and the rules by which the
// program reads and saves there.
//
// What it believes. Only what it made itself. Any user may create the folder before the
// program's first run and put files in it, and the program acts on those files with
// administrator rights (restore writes what the backup names, a pairing skips the pairing
// box), so nothing there is read or handed on before the folder and the file are known
// to be the program's own. Each is judged on the handle that is then read or locked,
// opened without following a link (FileSystem); what is not the program's own is set
// aside unread (renamed beside itself) and the program goes on as if it were not there.
//
// Who reads and who saves. Several copies of the program may run at once (there is no
// single-instance guard), each with its window and its agent, and within each several
// threads:
//   backup.json          status and native info read it without any lock file, so they
//                        answer beside another copy's apply and on a read-only or full
//                        drive; apply and restore load, change and save it under
//                        backup.json.lock (lock_data_file), which every copy takes, and
//                        under the store's lock in their process (BackupStore).
//   agent-pairings.json  the agent reads and saves it under its pairings lock.
//   protected-apps.json  the tools read it, the agent replaces it; in one process both
//                        under one lock, so a reader never meets a save.
//   route/<tunnel file>  the tunnel commands write and remove it.
// A save (write_data_file) writes a new file of its own and moves it over the old one,
// so a reader meets the old file whole or the new one whole, never a mix, and a save
// never blocks a reader nor fails for one. Two saves of one file never meet. A reader
// that opened a file which a save then replaced reads the new one by its name: a
// replaced file is no stranger.
//
// What is judged on which handle. A set-aside moves only the very thing that was judged
// (through the handle it was judged on, or under the names lock after checking that the
// name still leads to it): when the name leads to something else by then (another copy
// set the stranger aside and put its own file there), that is judged afresh. The same
// holds for the data folder itself, and for the lock file: a copy holds the lock only
// while its file is the one at backup.json.lock.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "tt/platform/platform.hpp"

namespace tt::tweaks {

inline constexpr std::string_view kDataFolderName = "TarnvikTweaks";

// The ProgramData folder (read on every call), or `fallback` when the variable is unset
// or empty, with "TarnvikTweaks" appended. Never creates or checks anything.
std::filesystem::path data_dir(const platform::Environment& env, const std::filesystem::path& fallback);
inline std::filesystem::path data_dir(const platform::Platform& p) {
  return data_dir(p.env, p.program_data_fallback);
}

// Something in the data folder (or the data folder itself) that the program did not
// make, renamed beside itself: kept for whoever wants to look at it, never read, never
// deleted.
struct SetAside {
  std::filesystem::path from;
  std::filesystem::path to;
};

// "<from> was not made by Tarnvik Rereva, so it was set aside unread as <to>"
std::string set_aside_notice(const SetAside& moved);

// Renames something by `rename_to` to the first of `name_for("1")`, `name_for("2")`, ...
// `name_for("1000")` that nothing has, and gives that name. Nothing that is there
// already is ever replaced (`rename_to` fails with error 183 on a name that is taken).
// Names never run out: past the numbered ones (someone may have made them all), the tag
// is 32 random hexadecimal digits, a name no one can have made beforehand.
platform::SysResult<std::filesystem::path> rename_to_free_name(
    const platform::Crypto& crypto, const std::function<std::filesystem::path(std::string_view tag)>& name_for,
    const std::function<platform::SysResult<void>(const std::filesystem::path& to)>& rename_to);

// Renames what was found at `path` (the very thing, a link itself, never what it points
// to) to the first name "<name>.set-aside-<tag>" beside it that nothing has
// (rename_to_free_name). Error 2 when `path` no longer leads to it.
platform::SysResult<SetAside> set_aside(platform::FileSystem& files, const platform::Crypto& crypto,
                                        const std::filesystem::path& path, const platform::FoundEntry& found);

enum class IfMissing { leave, create };

// Makes the data folder, or a folder of the program's inside it, the program's own
// before anything in it is believed or handed on: an existing folder is taken back (only
// administrators and the system may change it). What cannot be made the program's own (a
// link or a file in its place, another user's folder that cannot be taken back) is set
// aside and given back; with IfMissing::create a new folder then takes its place, as it
// does when there was none. A missing folder is left missing otherwise.
platform::SysResult<std::optional<SetAside>> own_data_folder(platform::FileSystem& files,
                                                             const platform::Crypto& crypto,
                                                             const std::filesystem::path& folder, IfMissing if_missing,
                                                             platform::FolderUse use = platform::FolderUse::data);

// What reading a file of the data folder found.
struct MissingFile {};
struct UnreadableFile {
  enum class Step { folder, file };  // making the folder the program's own, or reading the file
  Step step;
  platform::WinError error;
};
using DataFile = std::variant<MissingFile, SetAside, UnreadableFile, std::string>;

// Reads a file of the data folder, believing only what the program wrote there: the
// folder is made the program's own first (own_data_folder, creating nothing), then the
// file is read through one handle on which it was found to be the program's own. A
// folder or file that is not (anything but a plain file with a single name, of the
// program's own) is set aside, and reading goes on as with no file: the caller says so
// where the user sees its results. Unreadable is a file that is the program's own but
// could not be read, or one that is not and could not be set aside; either way nothing
// of it was believed. A folder and file of the program's own are only read: nothing is
// created, locked or changed, so this works on a read-only or full disk.
DataFile read_data_file(platform::FileSystem& files, const platform::Crypto& crypto,
                        const std::filesystem::path& path);

// Saves a file of the data folder crash-safely (FileSystem::save_file). Whatever stands
// at the temporary name and cannot be removed (a folder, say) is set aside first, so
// nothing put there keeps the file from being saved. The folder must exist and be the
// program's own.
std::expected<void, platform::SaveFailure> write_data_file(platform::FileSystem& files,
                                                           const platform::Crypto& crypto,
                                                           const std::filesystem::path& path, std::string_view bytes);

// Takes the exclusive lock of a lock file of the data folder, which every copy of the
// program takes before it changes what the lock stands for, waiting for the copy that
// holds it. A lock file that is not the program's own (someone else's, who may hold it
// for ever) is set aside and a new one made, which no one else may open. The folder must
// be the program's own; a missing folder is error 3.
platform::SysResult<std::unique_ptr<platform::FileLock>> lock_data_file(platform::FileSystem& files,
                                                                        const platform::Crypto& crypto,
                                                                        const std::filesystem::path& path);

}  // namespace tt::tweaks
