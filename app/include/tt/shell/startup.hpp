#pragma once
// Program start-up: the order in which the system comes up, from the site address to
// the running event loop.

#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tt/shell/app_context.hpp"
#include "tt/shell/dispatcher.hpp"
#include "tt/shell/navigation.hpp"
#include "tt/webview/framework.hpp"

namespace tt::shell {

inline constexpr std::string_view kLegacyTaskName = "Tarnvik Rereva Agent";

// Runs schtasks.exe (from the system folder) with these arguments; success means it
// ended with exit code 0. The failure carries the start error or the run's output.
Result<void> run_schtasks(platform::Platform& platform, std::span<const std::string> args);
// Ends, then deletes the legacy scheduled task; the delete decides the outcome.
Result<void> remove_legacy_agent_task(platform::Platform& platform);

// True when the first argument after the program path is exactly "--agent" or
// "--uninstall-agent".
bool is_legacy_agent_switch(std::span<const std::string> args);

// "window.__NOLVO_BOOT__ = {...};" with the boot object's keys app, site, title, version.
std::string boot_script(std::string_view site_origin);

// The process-wide application handle, set once by the setup hook.
class AppHandleCell {
 public:
  // Keeps the first handle it is given; later ones are released.
  void set(std::shared_ptr<webview::AppHandle> handle);
  std::shared_ptr<webview::AppHandle> get() const;
  // Forgets the handle, as if no setup hook had run: for tests that start the program
  // more than once in one process.
  void reset();

 private:
  mutable std::mutex mutex_;
  std::shared_ptr<webview::AppHandle> handle_;
};
AppHandleCell& app_handle_cell();
// The running application's handle, or nothing before the setup hook ran.
std::shared_ptr<webview::AppHandle> running_app_handle();

// The main window: label "main", the boot page, the boot script and the navigation filter.
webview::WindowSpec main_window_spec(std::string boot_script, std::vector<std::string> origins,
                                     platform::Programs& opener);

// Connects the framework to the program: embedded pages and the permission check from
// `app`, commands from `dispatcher`. The other hooks of `config` are left as they are.
void bind_application(webview::AppConfig& config, std::shared_ptr<const AppContext> app,
                      std::shared_ptr<Dispatcher> dispatcher);

// What start-up is built from. The program passes the native pieces; tests pass fakes.
struct StartupServices {
  platform::Platform& platform;
  MachineFacts machine;
  EngineOps engine;
  // Builds the desktop application from its configuration and runs its event loop.
  std::function<Result<int>(webview::AppConfig)> run_desktop;
  // The local agent server, started on its own detached thread; empty: no agent.
  std::function<void(std::vector<std::string> origins, std::shared_ptr<tweaks::BackupStore> store)> agent_server;
  // Runs on the main thread once the main window is gone, before the process exits.
  std::function<void()> before_exit;
};

struct BuildSettings {
  std::string_view site_url;
  std::string_view extra_origin;
};
// NOLVO_SITE_URL and NOLVO_EXTRA_ORIGIN as compiled in.
BuildSettings compiled_settings();

// Runs the program: `args` is the whole command line, the program path first. Returns
// the process's exit code; a broken invariant stops the process instead.
int run_app(std::span<const std::string> args, StartupServices services,
            const BuildSettings& settings = compiled_settings());

}  // namespace tt::shell
