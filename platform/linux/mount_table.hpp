#pragma once
// The mounts this process sees, as /proc/self/mountinfo lists them: which file system
// each shows, from which of its folders, and where. A folder's path inside its file
// system tells where it lies, whichever mount reaches it.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

namespace tt::platform::linux_backend {

struct Mount {
  std::uint64_t id = 0;
  std::uint64_t parent = 0;           // the mount this one is mounted on
  std::uint64_t device = 0;           // the file system: major << 32 | minor, as FileIdentity::volume
  std::filesystem::path root;         // the folder of the file system it shows, from the file system's top
  std::filesystem::path mount_point;  // where it shows it, from this process's root
  friend bool operator==(const Mount&, const Mount&) = default;
};

// One line of mountinfo, its paths unescaped; nothing when the line is not one.
std::optional<Mount> parse_mount_line(std::string_view line);

// Every mount, in the order listed: of two mounts on one mount point the later is on
// top. Nothing when a line cannot be read, since a mount left out could hide where a
// folder lies.
std::optional<std::vector<Mount>> parse_mount_table(std::string_view text);

// The names that lead from `top` down to `path`, empty for `top` itself; nothing when
// `path` does not lie at or below `top`.
std::optional<std::filesystem::path> path_below(const std::filesystem::path& path, const std::filesystem::path& top);

}  // namespace tt::platform::linux_backend
