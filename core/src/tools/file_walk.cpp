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

NativePath name_of(const NativePath& path) {
  const auto cut = path.find_last_of(std::filesystem::path::preferred_separator);
  return cut == NativePath::npos ? path : path.substr(cut + 1);
}

std::optional<std::vector<NativePath>> names_below(const NativePath& root, const NativePath& path) {
  constexpr auto sep = std::filesystem::path::preferred_separator;
  if (!path.starts_with(root)) return std::nullopt;
  if (path.size() > root.size() && !root.empty() && root.back() != sep && path[root.size()] != sep) {
    return std::nullopt;  // a longer name that begins like the root's last one
  }
  std::vector<NativePath> names;
  for (std::size_t at = root.size(); at < path.size();) {
    if (path[at] == sep) {
      ++at;
      continue;
    }
    const std::size_t end = std::min(path.find(sep, at), path.size());
    names.push_back(path.substr(at, end - at));
    at = end;
  }
  return names;
}

bool is_absent(platform::WinError error) {
  return platform::is_missing(error) || error == platform::err::directory_expected ||
         error == platform::err::reparse_point_encountered || error == platform::err::invalid_drive ||
         error == platform::err::bad_netpath || error == platform::err::bad_net_name;
}

FileWalk walk_old_files(const platform::TimeSource& time, std::span<const HeldFolder> starts, const FileFilter& filter,
                        std::chrono::nanoseconds min_age, std::chrono::steady_clock::time_point deadline,
                        const FolderVisitor& visit) {
  FileWalk walk;
  const std::uint64_t now = time.file_time_now();
  const auto min_age_ticks = static_cast<std::uint64_t>(min_age.count() > 0 ? min_age.count() / 100 : 0);

  // A folder waiting to be listed is opened from its parent, which stays held until the
  // last of its subfolders is opened: only the folders along the way down are open at
  // once, never one per folder waiting. A starting folder is held already.
  struct Pending {
    NativePath path;
    std::shared_ptr<platform::OpenFolder> parent;  // none for a starting folder
    std::shared_ptr<platform::OpenFolder> held;    // a starting folder itself
  };
  std::vector<Pending> stack;
  stack.reserve(starts.size());
  for (const HeldFolder& start : starts) stack.push_back({start.path, nullptr, start.folder});

  while (!stack.empty()) {
    if (time.monotonic_now() > deadline || walk.files.size() > kWalkFileLimit - 1) {
      walk.truncated = true;
      break;
    }
    Pending next = std::move(stack.back());
    stack.pop_back();
    std::shared_ptr<platform::OpenFolder> folder = std::move(next.held);
    if (next.parent) {
      auto opened = next.parent->open_subfolder(name_of(next.path));
      next.parent.reset();
      if (!opened) {
        if (!is_absent(opened.error())) walk.unread.push_back({std::move(next.path), opened.error()});
        continue;
      }
      folder = std::move(*opened);
    }
    const std::size_t first = walk.files.size();
    const auto listed = folder->list([&](platform::FolderEntry&& entry) {
      if (entry.facts.is_name_surrogate()) return;
      NativePath full = join_path(next.path, entry.name);
      if (entry.facts.is_folder) {
        walk.subfolders.push_back(full);
        stack.push_back({std::move(full), folder, nullptr});
        return;
      }
      if (!filter(full, entry.facts)) return;
      const std::uint64_t age = entry.facts.last_write < now ? now - entry.facts.last_write : 0;
      if (age < min_age_ticks) return;
      walk.files.push_back({std::move(full), entry.facts.size, entry.facts.identity});
    });
    if (!listed) walk.unread.push_back({next.path, listed.error()});
    if (visit && walk.files.size() > first) {
      visit(next.path, *folder, std::span<const FoundFile>(walk.files).subspan(first));
    }
  }
  return walk;
}

FileWalk walk_old_files(platform::FileTree& tree, const platform::TimeSource& time,
                        std::span<const std::filesystem::path> starts, const FileFilter& filter,
                        std::chrono::nanoseconds min_age, std::chrono::steady_clock::time_point deadline) {
  std::vector<HeldFolder> held;
  std::vector<UnreadFolder> unread;
  held.reserve(starts.size());
  for (const auto& start : starts) {
    auto folder = tree.open_folder(start, true);
    if (folder) {
      held.push_back({start.native(), std::move(*folder)});
    } else if (!is_absent(folder.error())) {
      unread.push_back({start.native(), folder.error()});
    }
  }
  FileWalk walk = walk_old_files(time, held, filter, min_age, deadline);
  walk.unread.insert(walk.unread.begin(), unread.begin(), unread.end());
  return walk;
}

platform::SysResult<platform::OpenFolder*> FolderChain::reach(const HeldFolder& root,
                                                              std::span<const NativePath> names) {
  if (open_.empty() || open_.front() != root.folder) {
    names_.clear();
    open_.assign(1, root.folder);
  }
  std::size_t keep = 0;
  while (keep < names_.size() && keep < names.size() && names_[keep] == names[keep]) ++keep;
  open_.resize(keep + 1);
  names_.resize(keep);
  for (std::size_t i = keep; i < names.size(); ++i) {
    auto next = open_.back()->open_subfolder(names[i]);
    if (!next) return std::unexpected(next.error());
    open_.push_back(std::move(*next));
    names_.push_back(names[i]);
  }
  return open_.back().get();
}

}  // namespace tt::tools
