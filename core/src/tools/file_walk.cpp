#include "tt/tools/file_walk.hpp"

#include "tt/text/paths.hpp"

namespace tt::tools {

std::optional<std::filesystem::path> env_folder(const platform::Environment& env, std::string_view variable,
                                                std::span<const std::string_view> components) {
  const auto value = env.get(variable);
  if (!value) return std::nullopt;
  std::filesystem::path folder = text::path_from_utf8(*value);
  // A relative value (or an empty one) would make the tools act on the current folder.
  // Not path::is_absolute(): under MinGW it refuses shares and device paths.
  if (!text::is_absolute_path(folder)) return std::nullopt;
  for (std::string_view component : components) folder /= text::path_from_utf8(component);
  return folder;
}

NativePath join_path(const NativePath& folder, const NativePath& name) {
  constexpr auto sep = std::filesystem::path::preferred_separator;
  NativePath full;
  full.reserve(folder.size() + 1 + name.size());
  full = folder;
  if (full.empty() || full.back() != sep) full += sep;
  full += name;
  return full;
}

FileWalk walk_old_files(platform::FileTree& tree, const platform::TimeSource& time,
                        std::span<const std::filesystem::path> starts, const FileFilter& filter,
                        std::chrono::nanoseconds min_age, std::chrono::steady_clock::time_point deadline) {
  FileWalk walk;
  const std::uint64_t now = time.file_time_now();
  const auto min_age_ticks = static_cast<std::uint64_t>(min_age.count() > 0 ? min_age.count() / 100 : 0);

  struct Pending {
    NativePath path;
    bool is_start;
  };
  std::vector<Pending> stack;
  stack.reserve(starts.size());
  for (const auto& start : starts) stack.push_back({start.native(), true});

  while (!stack.empty()) {
    if (time.monotonic_now() > deadline || walk.files.size() > kWalkFileLimit - 1) {
      walk.truncated = true;
      break;
    }
    Pending folder = std::move(stack.back());
    stack.pop_back();
    // A starting folder is listed even when it is a link; below it, a folder that was
    // swapped for a link since it was seen is refused here rather than followed.
    (void)tree.list_folder(std::filesystem::path(folder.path), folder.is_start, [&](platform::FolderEntry&& entry) {
      if (entry.facts.is_name_surrogate()) return;
      NativePath full = join_path(folder.path, entry.name);
      if (entry.facts.is_folder) {
        walk.subfolders.push_back(full);
        stack.push_back({std::move(full), false});
        return;
      }
      if (!filter(full)) return;
      const std::uint64_t age = entry.facts.last_write < now ? now - entry.facts.last_write : 0;
      if (age < min_age_ticks) return;
      walk.files.push_back({std::move(full), entry.facts.size});
    });
  }
  return walk;
}

}  // namespace tt::tools
