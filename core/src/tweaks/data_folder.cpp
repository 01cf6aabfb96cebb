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

// Why a folder could not be made the program's own in a way that setting it aside mends:
// a link or a file stands in its place (267), or it is someone else's and cannot be
// taken back (5).
bool cannot_be_own(platform::WinError error) {
  return error == platform::err::directory_expected || error == platform::err::access_denied;
}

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
    platform::FileSystem& files, const platform::Crypto& crypto, const std::filesystem::path& path,
    const std::function<std::filesystem::path(std::string_view tag)>& name_for) {
  // Gives the name when the rename took it, nothing when the name was taken already.
  const auto try_name = [&](std::string_view tag) -> platform::SysResult<std::optional<std::filesystem::path>> {
    std::filesystem::path to = name_for(tag);
    auto renamed = files.rename_new(path, to);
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
                                        const std::filesystem::path& path) {
  auto moved = rename_to_free_name(files, crypto, path, [&](std::string_view tag) {
    std::filesystem::path to = path;
    to += fmt::format(".set-aside-{}", tag);
    return to;
  });
  if (!moved) return platform::sys_fail(moved.error());
  return SetAside{path, std::move(*moved)};
}

platform::SysResult<std::optional<SetAside>> own_data_folder(platform::FileSystem& files,
                                                             const platform::Crypto& crypto,
                                                             const std::filesystem::path& folder, IfMissing if_missing) {
  const auto make_own = [&] {
    return if_missing == IfMissing::create ? files.create_protected_directories(folder)
                                           : files.protect_existing_directory(folder);
  };
  auto owned = make_own();
  if (owned) return std::optional<SetAside>();
  if (!cannot_be_own(owned.error())) return platform::sys_fail(owned.error());
  auto moved = set_aside(files, crypto, folder);
  // The folder could not be made the program's own, nor moved out of the way: that is
  // the failure to report, not the rename's.
  if (!moved) return platform::sys_fail(owned.error());
  if (auto again = make_own(); !again) return platform::sys_fail(again.error());
  return std::optional<SetAside>(std::move(*moved));
}

DataFile read_data_file(platform::FileSystem& files, const platform::Crypto& crypto,
                        const std::filesystem::path& path) {
  auto folder = own_data_folder(files, crypto, path.parent_path(), IfMissing::leave);
  if (!folder) return UnreadableFile{UnreadableFile::Step::folder, folder.error()};
  if (*folder) return std::move(**folder);

  auto bytes = files.read_own_file(path);
  if (!bytes) {
    if (platform::is_missing(bytes.error())) return MissingFile{};
    return UnreadableFile{UnreadableFile::Step::file, bytes.error()};
  }
  if (*bytes) return std::move(**bytes);
  auto moved = set_aside(files, crypto, path);
  if (moved) return std::move(*moved);
  // Another copy of the program set it aside first.
  if (platform::is_missing(moved.error())) return MissingFile{};
  return UnreadableFile{UnreadableFile::Step::file, moved.error()};
}

std::expected<void, files::WriteFailure> write_data_file(platform::FileSystem& files, const platform::Crypto& crypto,
                                                         const std::filesystem::path& path, std::string_view bytes) {
  // What the writer cannot remove at the temporary name (a folder, anything the system
  // will not delete by that name) is moved out of the way rather than keeping every save
  // from the file.
  return tt::files::write_file_atomically(files, path, bytes, [&](const std::filesystem::path& temporary) {
    auto moved = set_aside(files, crypto, temporary);
    return moved || platform::is_missing(moved.error());
  });
}

}  // namespace tt::tweaks
