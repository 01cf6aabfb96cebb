#include "standin_settings.hpp"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <vector>

#include "tt/text/paths.hpp"

namespace tt::platform::linux_backend {

StandInSettings standin_settings(const Environment& env) {
  StandInSettings s;
  if (auto dir = env.get("TARNVIK_STATE_DIR"); dir && !dir->empty()) {
    s.state_dir = text::path_from_utf8(*dir);
  } else if (auto xdg = env.get("XDG_STATE_HOME"); xdg && !xdg->empty()) {
    s.state_dir = text::path_from_utf8(*xdg) / "tarnvik-rereva";
  } else {
    const auto home = env.get("HOME");
    s.state_dir = text::path_from_utf8(home && !home->empty() ? *home : std::string("/tmp")) / ".local" /
                  "state" / "tarnvik-rereva";
  }
  if (auto elevated = env.get("TARNVIK_STANDIN_ELEVATED")) s.elevated = *elevated != "0";
  return s;
}

namespace {

// The owner of the folder, or of the nearest folder above it that exists.
std::optional<uid_t> owner_of_nearest(std::filesystem::path folder) {
  for (;;) {
    struct stat st {};
    if (::stat(folder.c_str(), &st) == 0) return st.st_uid;
    if (!folder.has_relative_path()) return std::nullopt;
    folder = folder.parent_path();
  }
}

std::string user_name(uid_t uid) {
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr) {
    return fmt::format("{} (uid {})", found->pw_name, uid);
  }
  return fmt::format("uid {}", uid);
}

}  // namespace

std::optional<std::string> root_run_refusal(const StandInSettings& settings, const Environment& env, uid_t euid) {
  if (euid != 0) return std::nullopt;
  std::vector<std::filesystem::path> folders{settings.state_dir};
  if (auto program_data = env.get("ProgramData"); program_data && !program_data->empty()) {
    folders.push_back(text::path_from_utf8(*program_data));
  }
  for (const std::filesystem::path& folder : folders) {
    const auto owner = owner_of_nearest(std::filesystem::absolute(folder));
    if (!owner || *owner == 0) continue;
    const std::string user = user_name(*owner);
    return fmt::format(
        "{} belongs to the user {}, not to root: run as root, Tarnvik Rereva would make the files it keeps there "
        "root's, which that user could no longer use. Run it as that user, or as root with TARNVIK_STATE_DIR and "
        "ProgramData naming folders of root's. Nothing was changed.",
        text::path_to_utf8(folder), user);
  }
  return std::nullopt;
}

}  // namespace tt::platform::linux_backend
