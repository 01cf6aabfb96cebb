#pragma once
// Settings of the Linux stand-in for Windows. Where Linux lacks a Windows facility
// (registry, power schemes, restore points...) the stand-in simulates it and keeps the
// simulated machine in its state folder, so the running program remembers its changes.

#include <sys/types.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>

#include "tt/platform/environment.hpp"

namespace tt::platform::linux_backend {

struct StandInSettings {
  // TARNVIK_STATE_DIR, else $XDG_STATE_HOME/tarnvik-rereva, else
  // ~/.local/state/tarnvik-rereva, with ~ the HOME variable or, when HOME is unset or
  // empty (a service, `env -i`), the account's home in the password database.
  std::filesystem::path state_dir;
  // Why there is no state folder to use, when there is none (HOME unset and the
  // password database giving no home folder, or one that other users may change): the
  // program stops with it before it touches anything.
  std::optional<std::string> no_state_dir;
  // TARNVIK_STANDIN_ELEVATED: "0" simulates a process without administrator rights.
  // The real program always runs elevated, so that is the default.
  bool elevated = true;

  // Stands in for C:\ProgramData when the ProgramData variable is unset.
  std::filesystem::path program_data() const { return state_dir / "ProgramData"; }
  // Stands in for C:\Program Files when the ProgramFiles variable is unset.
  std::filesystem::path program_files() const { return state_dir / "Program Files"; }
  // The simulated Task Scheduler: one empty file per scheduled task, named after it.
  std::filesystem::path scheduled_tasks_dir() const { return state_dir / "scheduled-tasks"; }
  // The system folder: a program put there runs as itself; sc.exe, when not put there,
  // is the stand-in service manager.
  std::filesystem::path system_dir() const { return state_dir / "System32"; }
  // The simulated service manager: one file per installed service, named after it,
  // holding its state (RUNNING, STOPPED, START_PENDING or STOP_PENDING).
  std::filesystem::path services_dir() const { return state_dir / "services"; }
};

// `env` gives the Linux settings, whose values name folders as the bytes they are;
// `euid` is the account the program runs as.
StandInSettings standin_settings(const Environment& env, uid_t euid = ::geteuid());

// The first folder on the way from `folder` up to `top` (both included; past `top`
// while it does not exist, up to the nearest folder that does) that exists and that a
// user other than `euid` and root may change: owned by another user, or writable by its
// group or by everyone. Nothing when there is none.
std::optional<std::filesystem::path> folder_others_may_change(const std::filesystem::path& folder,
                                                              const std::filesystem::path& top, uid_t euid);

// Why a run as `euid` must not use these folders, if it must not. Root stands for the
// administrators, whose files the program believes wherever they are; a run as root (as
// `sudo -E` starts it, keeping a user's HOME) on a user's state folder or data folder
// would make what it writes there root's, which that user's own runs then can neither
// read nor trust, and the user's backup would be lost to restore. So such a run stops
// before it touches anything, naming the folder and its owner. The folders judged are
// those the program will use: the state folder and the data folder (TarnvikTweaks in
// ProgramData, or in the state folder's stand-in for it), each with links and ".."
// resolved as the program will find them once it has made what is missing, and each
// judged with the nearest folder above it that exists.
std::optional<std::string> root_run_refusal(const StandInSettings& settings, const Environment& env, uid_t euid);

}  // namespace tt::platform::linux_backend
