#include "crypto_win.hpp"
#include "desktop_win.hpp"
#include "environment_win.hpp"
#include "file_tree_win.hpp"
#include "files_win.hpp"
#include "hooks_win.hpp"
#include "input_win.hpp"
#include "machine_win.hpp"
#include "power_win.hpp"
#include "process_table_win.hpp"
#include "processes_win.hpp"
#include "programs_win.hpp"
#include "reachability_win.hpp"
#include "registry_win.hpp"
#include "sockets_win.hpp"
#include "system_errors_win.hpp"
#include "system_restore_win.hpp"
#include "timing_win.hpp"
#include "top_windows_win.hpp"
#include "tt/platform/platform.hpp"
#include "tt/platform/time_source.hpp"

namespace tt::platform {
namespace {

class WindowsPlatform final : public NativePlatform {
 public:
  Platform& platform() override { return platform_; }

 private:
  windows::Win32Environment env_;
  windows::Win32FileSystem files_;
  windows::Win32MessageBoxes boxes_;
  windows::Win32Elevation elevation_;
  windows::Win32SystemErrors errors_;
  windows::Win32SystemRestore restore_;
  windows::Win32Programs programs_;
  windows::Win32Crypto crypto_;
  windows::Win32Registry registry_;
  windows::Win32Power power_;
  windows::Win32Launcher launcher_;
  windows::Win32ProcessTable process_table_;
  windows::Win32TopWindows windows_;
  windows::Win32Machine machine_;
  windows::Win32FileTree file_tree_;
  SystemTimeSource time_;
  windows::Win32Network network_;
  windows::Win32Input input_;
  windows::Win32Timing timing_;
  windows::Win32ThreadTuning tuning_;
  windows::Win32InputHooks hooks_;
  windows::Win32Reachability reachability_;
  Platform platform_{.env = env_,
                     .files = files_,
                     .boxes = boxes_,
                     .elevation = elevation_,
                     .errors = errors_,
                     .restore_points = restore_,
                     .programs = programs_,
                     .crypto = crypto_,
                     .registry = registry_,
                     .power = power_,
                     .processes = launcher_,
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
                     .program_data_fallback = std::filesystem::path(L"C:\\ProgramData"),
                     .program_files_fallback = std::filesystem::path(L"C:\\Program Files")};
};

}  // namespace

std::unique_ptr<NativePlatform> make_native_platform() { return std::make_unique<WindowsPlatform>(); }

}  // namespace tt::platform
