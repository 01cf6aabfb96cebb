#pragma once
// The one folder that holds every file the program keeps, and the rule by which the
// program believes what it finds there: only what it made itself. Any user may create
// the folder before the program's first run and put files in it, and the program acts
// on those files with administrator rights (restore writes what the backup names, a
// pairing skips the pairing box), so nothing there is read or handed on before the
// folder and the file are known to be the program's own.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "tt/files/atomic_file.hpp"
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

// Renames what is at `path` (a link itself, not what it points to) to the first of
// `name_for("1")`, `name_for("2")`, ... `name_for("1000")` that nothing has, and gives that
// name. Nothing that is there already is ever replaced. Names never run out: past the
// numbered ones (someone may have made them all), the tag is 32 random hexadecimal
// digits, a name no one can have made beforehand.
platform::SysResult<std::filesystem::path> rename_to_free_name(
    platform::FileSystem& files, const platform::Crypto& crypto, const std::filesystem::path& path,
    const std::function<std::filesystem::path(std::string_view tag)>& name_for);

// Renames what is at `path` (a link itself, not what it points to) to the first name
// "<name>.set-aside-<tag>" beside it that nothing has (rename_to_free_name).
platform::SysResult<SetAside> set_aside(platform::FileSystem& files, const platform::Crypto& crypto,
                                        const std::filesystem::path& path);

enum class IfMissing { leave, create };

// Makes the data folder, or a folder of the program's inside it, the program's own before
// anything in it is believed or handed on: an existing folder is taken back (only
// administrators and the system may change it). What cannot be made the program's own (a
// link or a file in its place, another user's folder that cannot be taken back) is set
// aside and given back; with IfMissing::create a new folder then takes its place, as it
// does when there was none. A missing folder is left missing otherwise.
platform::SysResult<std::optional<SetAside>> own_data_folder(platform::FileSystem& files,
                                                             const platform::Crypto& crypto,
                                                             const std::filesystem::path& folder, IfMissing if_missing);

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

// Writes a file of the data folder crash-safely (write_file_atomically). Whatever stands
// at the temporary name and cannot be removed (a folder, say) is set aside first, so
// nothing put there keeps the file from being saved. The folder must exist and be the
// program's own.
std::expected<void, files::WriteFailure> write_data_file(platform::FileSystem& files, const platform::Crypto& crypto,
                                                         const std::filesystem::path& path, std::string_view bytes);

}  // namespace tt::tweaks
