#include "standin_settings.hpp"

#include <pwd.h>
#include <sys/stat.h>

#include <fmt/format.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <expected>
#include <vector>

#include "tt/text/paths.hpp"

namespace tt::platform::linux_backend {
namespace {

constexpr std::string_view kStateFolder = "tarnvik-rereva";
// The data folder's name in ProgramData, as the engine names it.
constexpr std::string_view kDataFolderName = "TarnvikTweaks";

// The account's entry in the password database: its name and home folder.
struct Account {
  std::string name;
  std::string home;
};

std::optional<Account> account(uid_t uid) {
  std::vector<char> buffer(16384);
  for (;;) {
    passwd entry{};
    passwd* found = nullptr;
    const int rc = ::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found);
    if (rc == ERANGE && buffer.size() < (1u << 20)) {
      buffer.resize(buffer.size() * 2);
      continue;
    }
    if (rc != 0 || found == nullptr) return std::nullopt;
    return Account{found->pw_name ? found->pw_name : "", found->pw_dir ? found->pw_dir : ""};
  }
}

// The state folder in the account's home when HOME is unset: never a folder others may
// change, as /tmp, or whatever an account without a home would have made of "".
std::expected<std::filesystem::path, std::string> state_in_account_home(uid_t euid) {
  constexpr std::string_view kSet =
      "Set HOME, or TARNVIK_STATE_DIR to a folder of this account's. Nothing was changed.";
  const auto found = account(euid);
  if (!found || found->home.empty() || found->home.front() != '/') {
    return std::unexpected(fmt::format(
        "HOME is not set, and the password database gives uid {} no home folder: Tarnvik Rereva has no folder of "
        "this account's to keep its simulated PC in. {}",
        euid, kSet));
  }
  const std::filesystem::path home = found->home;
  std::filesystem::path state = home / ".local" / "state" / kStateFolder;
  if (const auto open = folder_others_may_change(state, home, euid)) {
    return std::unexpected(fmt::format(
        "HOME is not set, and other users may change {}, on the way to the state folder {} in the home folder that "
        "the password database gives uid {}: Tarnvik Rereva keeps no simulated PC there. {}",
        text::path_to_utf8(*open), text::path_to_utf8(state), euid, kSet));
  }
  return state;
}

std::optional<struct stat> stat_of(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return st;
}

// The folder an absolute path names once the program has made what is missing of it:
// links and ".." resolved where the path exists, ".." after a folder still to be made
// leading back to the folder it will be made in.
std::filesystem::path as_it_will_be(const std::filesystem::path& path) {
  std::filesystem::path out = path.root_path();
  for (const std::filesystem::path& part : path.relative_path()) {
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      out = out.parent_path();
      continue;
    }
    std::filesystem::path next = out / part;
    char real[PATH_MAX];
    if (::realpath(next.c_str(), real) != nullptr) next = real;
    out = std::move(next);
  }
  return out;
}

// The owner of the folder or of the nearest folder above it that exists, whichever is
// not root's; root when both are.
uid_t owner_of_folder_and_above(const std::filesystem::path& folder) {
  std::filesystem::path at = folder;
  if (const auto st = stat_of(at); st && st->st_uid != 0) return st->st_uid;
  while (at.has_relative_path()) {
    at = at.parent_path();
    if (const auto st = stat_of(at)) return st->st_uid;
  }
  return 0;
}

std::string user_name(uid_t uid) {
  if (const auto found = account(uid); found && !found->name.empty()) {
    return fmt::format("{} (uid {})", found->name, uid);
  }
  return fmt::format("uid {}", uid);
}

}  // namespace

StandInSettings standin_settings(const Environment& env, uid_t euid) {
  StandInSettings s;
  if (auto dir = env.get("TARNVIK_STATE_DIR"); dir && !dir->empty()) {
    s.state_dir = text::path_from_utf8(*dir);
  } else if (auto xdg = env.get("XDG_STATE_HOME"); xdg && !xdg->empty()) {
    s.state_dir = text::path_from_utf8(*xdg) / kStateFolder;
  } else if (auto home = env.get("HOME"); home && !home->empty()) {
    s.state_dir = text::path_from_utf8(*home) / ".local" / "state" / kStateFolder;
  } else if (auto state = state_in_account_home(euid)) {
    s.state_dir = std::move(*state);
  } else {
    s.no_state_dir = std::move(state.error());
  }
  if (auto elevated = env.get("TARNVIK_STANDIN_ELEVATED")) s.elevated = *elevated != "0";
  return s;
}

std::optional<std::filesystem::path> folder_others_may_change(const std::filesystem::path& folder,
                                                              const std::filesystem::path& top, uid_t euid) {
  bool past_top = false;
  for (std::filesystem::path at = folder;; at = at.parent_path()) {
    past_top = past_top || at == top;
    if (const auto st = stat_of(at)) {
      const bool others_own = st->st_uid != euid && st->st_uid != 0;
      if (others_own || (st->st_mode & (S_IWGRP | S_IWOTH)) != 0) return at;
      if (past_top) return std::nullopt;
    }
    if (!at.has_relative_path()) return std::nullopt;
  }
}

std::optional<std::string> root_run_refusal(const StandInSettings& settings, const Environment& env, uid_t euid) {
  if (euid != 0) return std::nullopt;
  const auto program_data = env.get("ProgramData");
  const std::filesystem::path data_folder =
      (program_data && !program_data->empty() ? text::path_from_utf8(*program_data) : settings.program_data()) /
      kDataFolderName;
  for (const std::filesystem::path& folder : {settings.state_dir, data_folder}) {
    const std::filesystem::path used = as_it_will_be(std::filesystem::absolute(folder));
    const uid_t owner = owner_of_folder_and_above(used);
    if (owner == 0) continue;
    return fmt::format(
        "{} belongs to the user {}, not to root: run as root, Tarnvik Rereva would make the files it keeps there "
        "root's, which that user could no longer use. Run it as that user, or as root with TARNVIK_STATE_DIR and "
        "ProgramData naming folders of root's. Nothing was changed.",
        text::path_to_utf8(used), user_name(owner));
  }
  return std::nullopt;
}

}  // namespace tt::platform::linux_backend
