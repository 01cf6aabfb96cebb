#include "tt/tweaks/data_folder.hpp"

#include <fmt/format.h>

#include "tt/text/paths.hpp"
#include "tt/text/text.hpp"

namespace tt::tweaks {
namespace {

// Numbered names, for a reader to find easily; someone may have made them all before the
// folder was taken back (or at any time, beside the data folder itself).
constexpr int kNumberedNames = 1000;
// Random names after those: 128 bits no one can guess. A few tries, should the system
// refuse one for another reason that passes.
constexpr int kRandomNames = 4;
constexpr std::size_t kRandomTagBytes = 16;

// How often what stands at a name may be moved away by another copy between being
// judged and being set aside before a caller gives up: each time another copy set it
// aside first, so this is reached only if strangers keep appearing there.
constexpr int kJudgeAgain = 64;

}  // namespace

std::filesystem::path data_dir(const platform::Environment& env, const std::filesystem::path& fallback) {
  // An empty value counts as unset: it would make the folder relative to wherever the
  // program happens to run.
  const auto program_data = env.get("ProgramData");
  const bool usable = program_data && !program_data->empty();
  const std::filesystem::path root = usable ? text::path_from_utf8(*program_data) : fallback;
  return root / text::path_from_utf8(kDataFolderName);
}

std::string set_aside_notice(const SetAside& moved) {
  return fmt::format("{} was not made by Tarnvik Rereva, so it was set aside unread as {}",
                     text::path_to_utf8(moved.from), text::path_to_utf8(moved.to));
}

platform::SysResult<std::filesystem::path> rename_to_free_name(
    const platform::Crypto& crypto, const std::function<std::filesystem::path(std::string_view tag)>& name_for,
    const std::function<platform::SysResult<void>(const std::filesystem::path& to)>& rename_to) {
  // Gives the name when the rename took it, nothing when the name was taken already.
  const auto try_name = [&](std::string_view tag) -> platform::SysResult<std::optional<std::filesystem::path>> {
    std::filesystem::path to = name_for(tag);
    auto renamed = rename_to(to);
    if (renamed) return std::optional(std::move(to));
    if (renamed.error() != platform::err::already_exists) return platform::sys_fail(renamed.error());
    return std::optional<std::filesystem::path>();
  };
  for (int n = 1; n <= kNumberedNames; ++n) {
    auto taken = try_name(std::to_string(n));
    if (!taken) return platform::sys_fail(taken.error());
    if (*taken) return std::move(**taken);
  }
  for (int attempt = 0; attempt < kRandomNames; ++attempt) {
    std::uint8_t random[kRandomTagBytes];
    if (auto drawn = crypto.random_bytes(random); !drawn) return platform::sys_fail(drawn.error());
    auto taken = try_name(text::to_hex(random));
    if (!taken) return platform::sys_fail(taken.error());
    if (*taken) return std::move(**taken);
  }
  return platform::sys_fail(platform::err::already_exists);
}

platform::SysResult<SetAside> set_aside(platform::FileSystem& files, const platform::Crypto& crypto,
                                        const std::filesystem::path& path, const platform::FoundEntry& found) {
  auto moved = rename_to_free_name(
      crypto,
      [&](std::string_view tag) {
        std::filesystem::path to = path;
        to += fmt::format(".set-aside-{}", tag);
        return to;
      },
      [&](const std::filesystem::path& to) { return files.set_aside(found, to); });
  if (!moved) return platform::sys_fail(moved.error());
  return SetAside{path, std::move(*moved)};
}

platform::SysResult<std::optional<SetAside>> own_data_folder(platform::FileSystem& files,
                                                             const platform::Crypto& crypto,
                                                             const std::filesystem::path& folder, IfMissing if_missing,
                                                             platform::FolderUse use) {
  std::optional<SetAside> moved;
  for (int round = 0;; ++round) {
    auto owned = files.own_folder(folder, use, if_missing == IfMissing::create);
    if (!owned) return platform::sys_fail(owned.error());
    if (!*owned) return moved;
    auto aside = set_aside(files, crypto, folder, *(*owned)->entry);
    if (aside) {
      if (!moved) moved = std::move(*aside);
      continue;  // a new folder may take its place
    }
    // The folder could not be made the program's own, nor moved out of the way: that is
    // the failure to report, not the rename's. When the name leads to something else by
    // now, another copy moved what was judged: what stands there now is judged afresh.
    if (!platform::is_missing(aside.error()) || round >= kJudgeAgain) return platform::sys_fail((*owned)->why);
  }
}

DataFile read_data_file(platform::FileSystem& files, const platform::Crypto& crypto,
                        const std::filesystem::path& path) {
  auto folder = own_data_folder(files, crypto, path.parent_path(), IfMissing::leave);
  if (!folder) return UnreadableFile{UnreadableFile::Step::folder, folder.error()};
  if (*folder) return std::move(**folder);

  for (int round = 0;; ++round) {
    auto read = files.read_own_file(path);
    if (!read) {
      if (platform::is_missing(read.error())) return MissingFile{};
      return UnreadableFile{UnreadableFile::Step::file, read.error()};
    }
    if (auto* bytes = std::get_if<std::string>(&*read)) return std::move(*bytes);
    auto moved = set_aside(files, crypto, path, *std::get<platform::NotOwn>(*read).entry);
    if (moved) return std::move(*moved);
    if (!platform::is_missing(moved.error())) return UnreadableFile{UnreadableFile::Step::file, moved.error()};
    // Another copy set it aside first, and may have saved a file of its own there since.
    if (round >= kJudgeAgain) return UnreadableFile{UnreadableFile::Step::file, platform::err::sharing_violation};
  }
}

std::expected<void, platform::SaveFailure> write_data_file(platform::FileSystem& files,
                                                           const platform::Crypto& crypto,
                                                           const std::filesystem::path& path, std::string_view bytes) {
  auto saved = files.save_file(path, bytes);
  if (saved || !saved.error().blocking) return saved;
  // What the writer cannot remove at the temporary name (a folder, anything the system
  // will not delete by that name) is moved out of the way rather than keeping every save
  // from the file.
  const std::filesystem::path temporary = platform::temporary_sibling(path);
  if (auto moved = set_aside(files, crypto, temporary, *saved.error().blocking);
      !moved && !platform::is_missing(moved.error())) {
    return saved;
  }
  return files.save_file(path, bytes);
}

platform::SysResult<std::unique_ptr<platform::FileLock>> lock_data_file(platform::FileSystem& files,
                                                                        const platform::Crypto& crypto,
                                                                        const std::filesystem::path& path) {
  for (int round = 0;; ++round) {
    auto lock = files.lock_own_file(path);
    if (!lock) return platform::sys_fail(lock.error());
    if (auto* held = std::get_if<std::unique_ptr<platform::FileLock>>(&*lock)) return std::move(*held);
    // Its holder, if any, then locks a file that nothing else uses.
    auto moved = set_aside(files, crypto, path, *std::get<platform::NotOwn>(*lock).entry);
    if (!moved && !platform::is_missing(moved.error())) return platform::sys_fail(moved.error());
    if (round >= kJudgeAgain) return platform::sys_fail(platform::err::access_denied);
  }
}

}  // namespace tt::tweaks
