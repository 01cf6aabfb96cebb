// Tarnvik Rereva Free: start-up.
//
// For now the program opens the main window on the boot page, which hands over to the
// site. The command table and the permission list are not wired in yet, so every
// command a page calls is refused.

#include <fmt/format.h>

#include <map>
#include <memory>
#include <string>

#include "framework.hpp"
#include "pages.hpp"
#include "tt/json/record.hpp"

namespace {

constexpr std::string_view kSiteOrigin = "https://tarnvik.example";

// The boot page's content-security policy, with the hash of its inline script.
std::string page_policy() {
  return fmt::format(
      "default-src 'self'; script-src 'self' '{}'; style-src 'self' 'unsafe-inline'; img-src 'self' data: https:; "
      "connect-src 'self' ipc: http://ipc.localhost https: http://localhost:3000; object-src 'none'; base-uri 'none'",
      tt::pages::kIndexScriptHash);
}

std::string boot_script() {
  const std::map<std::string, std::string> boot{{"app", "free"},
                                                {"site", std::string(kSiteOrigin)},
                                                {"title", "Tarnvik Rereva Free"},
                                                {"version", "1.4.0"}};
  return fmt::format("window.__NOLVO_BOOT__ = {};", tt::json::to_compact(boot));
}

}  // namespace

int main() {
  namespace wv = tt::webview;
  auto app_handle = std::make_shared<std::shared_ptr<wv::AppHandle>>();

  wv::AppConfig config;
  config.asset = [](std::string_view path) -> std::optional<wv::Asset> {
    if (path != "/index.html") return std::nullopt;
    return wv::Asset{.mime_type = "text/html",
                     .body = std::string(tt::pages::index_html()),
                     .content_security_policy = page_policy()};
  };
  config.check_access = [](const wv::Caller&, std::string_view command) -> std::optional<std::string> {
    return fmt::format("Command {} not allowed by ACL", command);
  };
  config.invoke = [](wv::Invocation) { return false; };
  config.setup = [app_handle](const std::shared_ptr<wv::AppHandle>& app) -> tt::Result<void> {
    *app_handle = app;
    wv::WindowSpec main_window;
    main_window.label = "main";
    main_window.content = {wv::WindowContent::Kind::embedded, "index.html"};
    main_window.title = "Tarnvik Rereva Free";
    main_window.width = 1360;
    main_window.height = 860;
    main_window.min_width = 1024;
    main_window.min_height = 680;
    main_window.init_scripts = {boot_script()};
    auto created = app->create_window(std::move(main_window));
    if (!created) return tt::fail(std::move(created.error()));
    return {};
  };
  config.on_window_event = [app_handle](wv::Window& window, wv::WindowEvent event) {
    if (window.label() == "main" && event == wv::WindowEvent::destroyed && *app_handle) (*app_handle)->exit(0);
  };

  auto code = wv::run(std::move(config));
  if (!code) {
    fmt::print(stderr, "error while running Tarnvik Rereva: {}\n", code.error());
    return 1;
  }
  return *code;
}
