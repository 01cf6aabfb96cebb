#pragma once
// Settings of the Linux stand-in for Windows. Where Linux lacks a Windows facility
// (registry, power schemes, restore points...) the stand-in simulates it and keeps the
// simulated machine in its state folder, so the running program remembers its changes.

#include <filesystem>

#include "tt/platform/environment.hpp"

namespace tt::platform::linux_backend {

struct StandInSettings {
  // TARNVIK_STATE_DIR, else $XDG_STATE_HOME/tarnvik-rereva, else
  // ~/.local/state/tarnvik-rereva.
  std::filesystem::path state_dir;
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

// `env` gives the Linux settings, whose values name folders as the bytes they are.
StandInSettings standin_settings(const Environment& env);

}  // namespace tt::platform::linux_backend
