#include <unistd.h>

#include "crypto_linux.hpp"
#include "desktop_linux.hpp"
#include "environment_linux.hpp"
#include "file_tree_linux.hpp"
#include "files_linux.hpp"
#include "hooks_linux.hpp"
#include "machine_linux.hpp"
#include "power_linux.hpp"
#include "process_table_linux.hpp"
#include "processes_linux.hpp"
#include "programs_linux.hpp"
#include "reachability_linux.hpp"
#include "registry_linux.hpp"
#include "service_manager_linux.hpp"
#include "sockets_linux.hpp"
#include "standin_settings.hpp"
#include "system_restore_linux.hpp"
#include "timing_linux.hpp"
#include "top_windows_linux.hpp"
#include "tt/platform/platform.hpp"
#include "tt/platform/time_source.hpp"

namespace tt::platform {
namespace {

class LinuxPlatform final : public NativePlatform {
 public:
  LinuxPlatform()
      : settings_(linux_backend::standin_settings(linux_backend::PosixPathEnvironment{})),
        files_(settings_.state_dir / "data-folder.lock"),
        elevation_(settings_.elevated),
        restore_({files_, settings_.state_dir / "restore-points.json"}),
        programs_(settings_.scheduled_tasks_dir(), settings_.system_dir()),
        registry_(linux_backend::registry_seed(), {files_, settings_.state_dir / "registry.json"}),
        power_(linux_backend::power_seed(), {files_, settings_.state_dir / "power.json"}),
        services_(launcher_, settings_.system_dir(), settings_.services_dir()),
        platform_{.env = env_,
                  .files = files_,
                  .boxes = boxes_,
                  .elevation = elevation_,
                  .errors = errors_,
                  .restore_points = restore_,
                  .programs = programs_,
                  .crypto = crypto_,
                  .registry = registry_,
                  .power = power_,
                  .processes = services_,
                  .process_table = process_table_,
                  .windows = windows_,
                  .machine = machine_,
                  .file_tree = file_tree_,
                  .time = time_,
                  .network = network_,
                  .input = input_,
                  .timing = timing_,
                  .thread_tuning = tuning_,
                  .input_hooks = hooks_,
                  .reachability = reachability_,
                  .program_data_fallback = settings_.program_data(),
                  .program_files_fallback = settings_.program_files()} {}

  Platform& platform() override { return platform_; }
  std::optional<std::string> refusal() const override {
    if (settings_.no_state_dir) return settings_.no_state_dir;
    return linux_backend::root_run_refusal(settings_, env_, ::geteuid());
  }

 private:
  linux_backend::PosixEnvironment env_;
  linux_backend::StandInSettings settings_;
  linux_backend::PosixFileSystem files_;
  linux_backend::GtkMessageBoxes boxes_;
  linux_backend::StandInElevation elevation_;
  WindowsErrorTexts errors_;
  linux_backend::StandInRestore restore_;
  linux_backend::StandInPrograms programs_;
  linux_backend::OpenSslCrypto crypto_;
  linux_backend::StandInRegistry registry_;
  linux_backend::StandInPower power_;
  linux_backend::PosixLauncher launcher_;
  linux_backend::StandInServiceLauncher services_;
  linux_backend::ProcProcessTable process_table_;
  linux_backend::X11Windows windows_;
  linux_backend::ProcMachine machine_;
  linux_backend::PosixFileTree file_tree_;
  SystemTimeSource time_;
  linux_backend::LinuxTiming timing_;
  // Linux has no system-wide injection this program could use: input is recorded.
  RecordingInput input_{timing_, us_keyboard_layout()};
  linux_backend::LinuxThreadTuning tuning_;
  // Linux has no low-level hooks: no event reaches the hooks but those a test feeds in.
  linux_backend::ScriptedHookHost hooks_{timing_};
  linux_backend::PosixReachability reachability_;
  linux_backend::PosixNetwork network_;
  Platform platform_;
};

}  // namespace

std::unique_ptr<NativePlatform> make_native_platform() { return std::make_unique<LinuxPlatform>(); }

}  // namespace tt::platform
