#pragma once
// The services one process gets from its operating system. Logic takes the pieces it
// needs by reference; the program builds the native set once, tests build fakes.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "tt/platform/crypto.hpp"
#include "tt/platform/desktop.hpp"
#include "tt/platform/environment.hpp"
#include "tt/platform/file_tree.hpp"
#include "tt/platform/files.hpp"
#include "tt/platform/hooks.hpp"
#include "tt/platform/machine.hpp"
#include "tt/platform/input.hpp"
#include "tt/platform/programs.hpp"
#include "tt/platform/reachability.hpp"
#include "tt/platform/power.hpp"
#include "tt/platform/process_table.hpp"
#include "tt/platform/processes.hpp"
#include "tt/platform/registry.hpp"
#include "tt/platform/sockets.hpp"
#include "tt/platform/system_errors.hpp"
#include "tt/platform/system_restore.hpp"
#include "tt/platform/top_windows.hpp"
#include "tt/platform/timing.hpp"
#include "tt/platform/time_source.hpp"

namespace tt::platform {

struct Platform {
  Environment& env;
  FileSystem& files;
  MessageBoxes& boxes;
  Elevation& elevation;
  const SystemErrors& errors;
  SystemRestore& restore_points;
  Programs& programs;
  const Crypto& crypto;
  Registry& registry;
  PowerManagement& power;
  ProcessLauncher& processes;
  ProcessTable& process_table;
  TopWindows& windows;
  Machine& machine;
  FileTree& file_tree;
  const TimeSource& time;
  Network& network;
  // Synthetic input and precise timing, for the macro engine.
  Input& input;
  Timing& timing;
  ThreadTuning& thread_tuning;
  InputHooks& input_hooks;
  // Other hosts, for the latency probes.
  Reachability& reachability;
  // Where the machine-wide program data lives when the ProgramData variable is unset or empty.
  std::filesystem::path program_data_fallback;
  // Where programs are installed when the ProgramFiles variable is unset.
  std::filesystem::path program_files_fallback;
};

// The backend of the system this program was built for, owning its services.
class NativePlatform {
 public:
  virtual ~NativePlatform() = default;
  virtual Platform& platform() = 0;
  // Why the program must not go on with this backend as it was started, if it must not.
  // Nothing has been read or changed when it says so; the program stops with the text.
  virtual std::optional<std::string> refusal() const { return std::nullopt; }
};

// Builds the native backend. On Linux it is the stand-in for Windows, keeping its
// simulated machine state in the state folder (see the backend's settings).
std::unique_ptr<NativePlatform> make_native_platform();

}  // namespace tt::platform
