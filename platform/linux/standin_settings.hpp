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
  // The simulated Task Scheduler: one empty file per scheduled task, named after it.
  std::filesystem::path scheduled_tasks_dir() const { return state_dir / "scheduled-tasks"; }
};

StandInSettings standin_settings(const Environment& env);

}  // namespace tt::platform::linux_backend
