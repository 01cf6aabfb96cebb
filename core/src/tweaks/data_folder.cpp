#include "tt/tweaks/data_folder.hpp"

#include <fmt/format.h>

#include "tt/text/paths.hpp"

namespace tt::tweaks {
namespace {

// Enough names that no earlier set-aside files run them out; a planter could only have
// made these names before the folder was taken back.
constexpr int kSetAsideNames = 1000;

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
    platform::FileSystem& files, const std::filesystem::path& path,
    const std::function<std::filesystem::path(int n)>& name_for) {
  for (int n = 1; n <= kSetAsideNames; ++n) {
    std::filesystem::path to = name_for(n);
    auto renamed = files.rename_new(path, to);
    if (renamed) return to;
    if (renamed.error() != platform::err::already_exists) return platform::sys_fail(renamed.error());
  }
  return platform::sys_fail(platform::err::already_exists);
}

platform::SysResult<SetAside> set_aside(platform::FileSystem& files, const std::filesystem::path& path) {
  auto moved = rename_to_free_name(files, path, [&](int n) {
    std::filesystem::path to = path;
    to += fmt::format(".set-aside-{}", n);
    return to;
  });
  if (!moved) return platform::sys_fail(moved.error());
  return SetAside{path, std::move(*moved)};
}

platform::SysResult<std::optional<SetAside>> own_data_folder(platform::FileSystem& files,
                                                             const std::filesystem::path& folder, IfMissing if_missing) {
  const auto make_own = [&] {
    return if_missing == IfMissing::create ? files.create_protected_directories(folder)
                                           : files.protect_existing_directory(folder);
  };
  auto owned = make_own();
  if (owned) return std::optional<SetAside>();
  if (!cannot_be_own(owned.error())) return platform::sys_fail(owned.error());
  auto moved = set_aside(files, folder);
  // The folder could not be made the program's own, nor moved out of the way: that is
  // the failure to report, not the rename's.
  if (!moved) return platform::sys_fail(owned.error());
  if (auto again = make_own(); !again) return platform::sys_fail(again.error());
  return std::optional<SetAside>(std::move(*moved));
}

DataFile read_data_file(platform::FileSystem& files, const std::filesystem::path& path) {
  auto folder = own_data_folder(files, path.parent_path(), IfMissing::leave);
  if (!folder) return UnreadableFile{UnreadableFile::Step::folder, folder.error()};
  if (*folder) return std::move(**folder);

  auto bytes = files.read_own_file(path);
  if (!bytes) {
    if (platform::is_missing(bytes.error())) return MissingFile{};
    return UnreadableFile{UnreadableFile::Step::file, bytes.error()};
  }
  if (*bytes) return std::move(**bytes);
  auto moved = set_aside(files, path);
  if (moved) return std::move(*moved);
  // Another copy of the program set it aside first.
  if (platform::is_missing(moved.error())) return MissingFile{};
  return UnreadableFile{UnreadableFile::Step::file, moved.error()};
}

}  // namespace tt::tweaks
