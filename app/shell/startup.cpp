#include "tt/shell/startup.hpp"

#include <fmt/format.h>

#include <cstdlib>
#include <map>
#include <optional>
#include <thread>

#include "tt/fatal.hpp"
#include "tt/platform/threads.hpp"
#include "tt/tweaks/data_folder.hpp"
#include "tt/text/text.hpp"

#ifndef NOLVO_SITE_URL
#error "NOLVO_SITE_URL must be set while building"
#endif
#ifndef NOLVO_EXTRA_ORIGIN
#define NOLVO_EXTRA_ORIGIN ""
#endif

namespace tt::shell {

BuildSettings compiled_settings() { return {NOLVO_SITE_URL, NOLVO_EXTRA_ORIGIN}; }

Result<void> run_schtasks(platform::Platform& platform, std::span<const std::string> args) {
  auto run = platform.programs.run_system_program("schtasks.exe", args);
  if (!run) return fail(platform::os_error_text(platform.errors, run.error()));
  if (run->exit_code != 0) return fail(std::string(text::trim(text::from_utf8_lossy(run->output))));
  return {};
}

Result<void> remove_legacy_agent_task(platform::Platform& platform) {
  const std::string name(kLegacyTaskName);
  const std::string end[] = {"/End", "/TN", name};
  ignore_failure(run_schtasks(platform, end), "a task that is not running cannot be ended, and is deleted anyway");
  const std::string remove[] = {"/Delete", "/F", "/TN", name};
  return run_schtasks(platform, remove);
}

bool is_legacy_agent_switch(std::span<const std::string> args) {
  return args.size() > 1 && (args[1] == "--agent" || args[1] == "--uninstall-agent");
}

std::string boot_script(std::string_view site_origin) {
  // Built as a map, so the keys come out sorted whatever the order they went in.
  std::map<std::string, std::string> boot;
  boot["site"] = site_origin;
  boot["app"] = kEdition;
  boot["title"] = kProductName;
  boot["version"] = kVersion;
  return fmt::format("window.__NOLVO_BOOT__ = {};", json::to_compact(boot));
}

void AppHandleCell::set(std::shared_ptr<webview::AppHandle> handle) {
  std::lock_guard lock(mutex_);
  if (!handle_) handle_ = std::move(handle);
}

std::shared_ptr<webview::AppHandle> AppHandleCell::get() const {
  std::lock_guard lock(mutex_);
  return handle_;
}

void AppHandleCell::reset() {
  std::lock_guard lock(mutex_);
  handle_.reset();
}

AppHandleCell& app_handle_cell() {
  static AppHandleCell cell;
  return cell;
}

std::shared_ptr<webview::AppHandle> running_app_handle() { return app_handle_cell().get(); }

webview::WindowSpec main_window_spec(std::string boot_script, std::vector<std::string> origins,
                                     platform::Programs& opener) {
  webview::WindowSpec spec;
  spec.label = kMainWindow;
  spec.content = {webview::WindowContent::Kind::embedded, "index.html"};
  spec.title = kProductName;
  spec.width = 1360;
  spec.height = 860;
  spec.min_width = 1024;
  spec.min_height = 680;
  spec.init_scripts = {std::move(boot_script)};
  // Only a navigation the person started may open the browser: a page's script or a
  // redirect cannot open browser tabs on its own.
  spec.navigation_filter = [origins = std::move(origins), &opener](std::string_view url, bool by_user) {
    if (!by_user) return judge_navigation(origins, url) == NavigationVerdict::proceed;
    return allow_navigation(origins, url, opener);
  };
  return spec;
}

void bind_application(webview::AppConfig& config, std::shared_ptr<const AppContext> app,
                      std::shared_ptr<Dispatcher> dispatcher) {
  config.asset = [app](std::string_view path) { return app->asset(path); };
  config.icon_png = pages::app_icon_png();
  config.check_access = [app](const webview::Caller& caller, std::string_view command) {
    return app->check_access(caller, command);
  };
  config.invoke = [dispatcher = std::move(dispatcher)](webview::Invocation call) {
    return dispatcher->dispatch(std::move(call));
  };
}

int run_app(std::span<const std::string> args, StartupServices services, const BuildSettings& settings) {
  platform::Platform& platform = services.platform;

  // 1. The site address.
  auto site = parse_site_url(settings.site_url);
  if (!site) fatal(site.error());

  // 2. The one backup store; nothing is read yet.
  auto store = std::make_shared<tweaks::BackupStore>(tweaks::data_dir(platform) / "backup.json");

  // 3. The legacy switch removes the old scheduled task and ends the program.
  if (is_legacy_agent_switch(args)) return remove_legacy_agent_task(platform) ? 0 : 1;

  // 4, 5. The local agent, with its own list of the site origins.
  if (services.agent_server) {
    start_thread_or_die("agent", services.agent_server, allowed_site_origins(*site, settings.extra_origin), store)
        .detach();
  }

  // 6, 7. The navigation filter's list of origins and the boot script.
  std::vector<std::string> origins = allowed_site_origins(*site, settings.extra_origin);
  std::string script = boot_script(*site->origin);

  // 8. The application: state, command dispatcher, window-event handler, setup hook.
  auto context = std::make_shared<CommandContext>(CommandContext{
      platform, AppState{store}, std::move(services.machine), std::move(services.engine), running_app_handle});
  auto pool = std::make_shared<BlockingPool>();
  auto dispatcher = std::make_shared<Dispatcher>(context, pool);
  // The framework keeps these callbacks for as long as the application lives, so they
  // hold it weakly: owning it, they would keep it alive for ever.
  auto handle = std::make_shared<std::weak_ptr<webview::AppHandle>>();
  // Why the setup hook failed, when it did: the framework ends its loop on it, and the
  // program stops with its own message rather than as a loop that failed to run.
  auto setup_failure = std::make_shared<std::optional<std::string>>();

  webview::AppConfig config;
  config.on_window_event = [handle, before_exit = std::move(services.before_exit)](webview::Window& window,
                                                                                    webview::WindowEvent event) {
    if (window.label() != kMainWindow || event != webview::WindowEvent::destroyed) return;
    if (before_exit) before_exit();
    if (auto app = handle->lock()) {
      app->exit(0);
    } else {
      std::_Exit(0);
    }
  };
  config.setup = [handle, setup_failure, &opener = platform.programs, script = std::move(script),
                  origins = std::move(origins)](const std::shared_ptr<webview::AppHandle>& app) mutable -> Result<void> {
    app_handle_cell().set(app);
    *handle = app;
    auto window = app->create_window(main_window_spec(std::move(script), std::move(origins), opener));
    if (!window) {
      *setup_failure = window.error();
      return fail(std::move(window.error()));
    }
    return {};
  };

  // 9. The configuration, built on a thread of its own with an 8 MiB stack.
  std::shared_ptr<const AppContext> app;
  if (!platform::run_on_thread_with_stack(8u << 20, [&] { app = std::make_shared<AppContext>(app_context(*site)); })) {
    fatal("unable to create thread with 8MiB stack");
  }
  bind_application(config, std::move(app), std::move(dispatcher));

  // 10. The event loop, until the main window is gone.
  auto code = services.run_desktop(std::move(config));
  if (*setup_failure) fatal(fmt::format("Failed to setup app: {}", **setup_failure));
  if (!code) fatal(fmt::format("error while running Tarnvik Rereva: {}", code.error()));
  return *code;
}

}  // namespace tt::shell
