#include "support/fixed_machine_facts.hpp"
#include "window_harness.hpp"

#include <fmt/format.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <gtk/gtk.h>

#include <array>
#include <future>
#include <thread>

#include "tt/shell/startup.hpp"
#include "tt/webview/gtk_snapshot.hpp"

namespace tt::e2e {
namespace wv = tt::webview;
using namespace std::chrono_literals;

namespace {

// Watches the boot page on local pages and reports each new state of it, and every
// content-security-policy violation, through the bridge.
constexpr std::string_view kObserverScript = R"JS(
(function () {
  if (location.protocol !== "tt:") return;
  function report(value) { window.nolvo.invoke("e2e_report", value); }
  document.addEventListener("securitypolicyviolation", function (e) {
    report({ kind: "violation", directive: e.effectiveDirective, sample: e.sample || "" });
  });
  var last = "";
  function look() {
    var heading = document.getElementById("heading");
    if (!heading) return;
    var state = {
      kind: "boot",
      heading: heading.textContent,
      loading: !document.getElementById("loading").hidden,
      failed: !document.getElementById("failed").hidden,
      message: document.getElementById("message").textContent,
      brand: document.getElementById("brand").textContent,
      version: document.getElementById("version").textContent,
      title: document.title,
      focus: document.activeElement ? document.activeElement.id : "",
      styleNonce: (document.querySelector("style") || {}).nonce || ""
    };
    var text = JSON.stringify(state);
    if (text !== last) { last = text; report(state); }
  }
  new MutationObserver(look).observe(document, { subtree: true, childList: true, attributes: true, characterData: true });
  document.addEventListener("DOMContentLoaded", look);
})();
)JS";

// Test-only: the program's policy with the loopback site added to connect-src, for the
// boot page's check (the program's site is https, which the policy admits already).
std::string with_site_in_connect_src(std::string policy, std::string_view site) {
  constexpr std::string_view kConnectSrc = "connect-src 'self'";
  const auto at = policy.find(kConnectSrc);
  if (at != std::string::npos && !site.empty()) policy.insert(at + kConnectSrc.size(), fmt::format(" {}", site));
  return policy;
}

bool is_local_page(std::string_view url) {
  return url.starts_with(fmt::format("{}://{}/", wv::kAssetScheme, wv::kAssetHost));
}

// The one answer of a call made directly, handed to whoever waits for it.
class CapturingReply final : public wv::Reply {
 public:
  void resolve(std::string json) override { outcome_.set_value({true, std::move(json)}); }
  void reject(std::string message) override { outcome_.set_value({false, std::move(message)}); }
  std::future<Outcome> outcome() { return outcome_.get_future(); }

 private:
  std::promise<Outcome> outcome_;
};

// The configuration for the test's site, with the test-only origins among its remote ones.
std::shared_ptr<const tt::shell::AppContext> test_app_context(const HarnessOptions& options) {
  auto app = std::make_shared<tt::shell::AppContext>(
      tt::shell::app_context(tt::shell::parse_site_url(options.site).value()));
  // Test-only: the loopback sites are http, which the program's https patterns never match.
  app->remote_origins.insert(app->remote_origins.end(), options.granted.begin(), options.granted.end());
  return app;
}

}  // namespace

std::string policy_hash(std::string_view text) {
  std::array<unsigned char, SHA256_DIGEST_LENGTH> digest{};
  SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest.data());
  std::array<unsigned char, 4 * ((SHA256_DIGEST_LENGTH + 2) / 3) + 1> encoded{};
  const int n = EVP_EncodeBlock(encoded.data(), digest.data(), static_cast<int>(digest.size()));
  return fmt::format("'sha256-{}'", std::string_view(reinterpret_cast<const char*>(encoded.data()), n));
}

std::string text_of(const tt::json::Node& node, std::string_view key) {
  const tt::json::Node* member = node.find(key);
  return member != nullptr && member->is_string() ? member->text : std::string();
}

bool flag_of(const tt::json::Node& node, std::string_view key) {
  const tt::json::Node* member = node.find(key);
  return member != nullptr && member->type == tt::json::Node::Type::boolean && member->boolean;
}

WindowHarness::WindowHarness(HarnessOptions options)
    : options_(std::move(options)),
      app_context_(test_app_context(options_)),
      dispatcher_(std::make_shared<tt::shell::Dispatcher>(
          std::make_shared<const tt::shell::CommandContext>(tt::shell::CommandContext{
              test_.platform,
              tt::shell::AppState{std::make_shared<tt::tweaks::BackupStore>(test_.data_dir() / "backup.json")},
              tt::shell::seeded_machine_facts(), tt::shell::EngineOps{}, [this] { return app_; }}),
          std::make_shared<tt::shell::BlockingPool>())) {}

wv::AppConfig WindowHarness::config() {
  wv::AppConfig config;
  tt::shell::bind_application(config, app_context_, dispatcher_);

  config.asset = [program = std::move(config.asset), site = options_.site,
                  extra = options_.extra_assets](std::string_view path) -> std::optional<wv::Asset> {
    for (const auto& [extra_path, page] : extra) {
      if (path == "/" + extra_path) return wv::Asset{"text/html", page.first, page.second};  // test-only pages
    }
    auto asset = program(path);
    if (asset && asset->content_security_policy) {
      asset->content_security_policy = with_site_in_connect_src(std::move(*asset->content_security_policy), site);
    }
    return asset;
  };

  // The test-only report command is for local pages; everything else goes through the
  // program's permission check.
  config.check_access = [this, program = std::move(config.check_access)](
                            const wv::Caller& caller, std::string_view command) -> std::optional<std::string> {
    {
      std::lock_guard lock(mutex_);
      checked_.push_back({caller.page_url, std::string(command)});
    }
    if (command != kReportCommand) return program(caller, command);
    if (caller.window_label == tt::shell::kMainWindow && is_local_page(caller.page_url)) return std::nullopt;
    return fmt::format("Command {} not allowed by ACL", command);
  };

  config.invoke = [this, program = std::move(config.invoke)](wv::Invocation call) {
    {
      std::lock_guard lock(mutex_);
      invoked_.push_back({call.caller.page_url, call.command});
    }
    if (call.command != kReportCommand) return program(std::move(call));
    {
      std::lock_guard lock(mutex_);
      page_reports_.push_back(call.args_json);
    }
    reported_.notify_all();
    call.reply->resolve("null");
    return true;
  };

  config.setup = [this](const std::shared_ptr<wv::AppHandle>& app) -> Result<void> {
    app_ = app;
    const auto site = tt::shell::parse_site_url(options_.site).value();
    wv::WindowSpec spec =
        tt::shell::main_window_spec(tt::shell::boot_script(*site.origin), options_.navigable, test_.programs);
    spec.content.target = options_.page;
    spec.init_scripts.emplace_back(kObserverScript);
    auto created = app->create_window(std::move(spec));
    if (!created) return fail(created.error());
    return {};
  };
  config.on_window_event = [this](wv::Window& window, wv::WindowEvent event) {
    if (window.label() == tt::shell::kMainWindow && event == wv::WindowEvent::destroyed) app_->exit(0);
  };
  return config;
}

int WindowHarness::run(const std::function<void(WindowHarness&)>& script) {
  std::thread driver;
  auto config = this->config();
  auto setup = std::move(config.setup);
  config.setup = [&, setup](const std::shared_ptr<wv::AppHandle>& app) -> Result<void> {
    auto done = setup(app);
    if (done) {
      driver = std::thread([this, &script] {
        script(*this);
        if (auto window = main_window()) window->close();
      });
    }
    return done;
  };
  auto code = wv::run(std::move(config));
  if (driver.joinable()) driver.join();
  return code ? *code : -1;
}

std::optional<tt::json::Node> WindowHarness::next_page_report(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  if (!reported_.wait_for(lock, timeout, [&] { return !page_reports_.empty(); })) return std::nullopt;
  const std::string text = std::move(page_reports_.front());
  page_reports_.pop_front();
  auto node = tt::json::read_document(text);
  if (!node) return std::nullopt;
  return std::move(*node);
}

std::optional<tt::json::Node> WindowHarness::wait_for_boot_state(
    const std::function<bool(const tt::json::Node&)>& match, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left <= 0ms) return std::nullopt;
    auto report = next_page_report(left);
    if (!report) return std::nullopt;
    if (text_of(*report, "kind") == "boot" && match(*report)) return report;
  }
}

std::shared_ptr<wv::Window> WindowHarness::main_window() {
  return app_ ? app_->window(tt::shell::kMainWindow) : nullptr;
}

std::optional<Outcome> WindowHarness::call_directly(std::string command, std::string args_json, std::string page_url,
                                                    std::chrono::milliseconds timeout) {
  auto reply = std::make_shared<CapturingReply>();
  auto outcome = reply->outcome();
  wv::Invocation call{{std::string(tt::shell::kMainWindow), std::move(page_url)}, std::move(command),
                      std::move(args_json), reply};
  if (!dispatcher_->dispatch(std::move(call))) return std::nullopt;
  if (outcome.wait_for(timeout) != std::future_status::ready) return std::nullopt;
  return outcome.get();
}

std::shared_ptr<wv::Window> WindowHarness::window(std::string_view label) {
  return app_ ? app_->window(label) : nullptr;
}

bool WindowHarness::screenshot(const std::string& png_path) {
  if (!app_) return false;
  auto written = std::make_shared<std::promise<bool>>();
  auto result = written->get_future();
  app_->run_on_main([written, png_path] {
    GdkWindow* root = gdk_get_default_root_window();
    GdkPixbuf* shot = gdk_pixbuf_get_from_window(root, 0, 0, gdk_window_get_width(root), gdk_window_get_height(root));
    const bool saved = shot != nullptr && gdk_pixbuf_save(shot, png_path.c_str(), "png", nullptr, nullptr);
    if (shot != nullptr) g_object_unref(shot);
    written->set_value(saved);
  });
  return result.wait_for(10s) == std::future_status::ready && result.get();
}

bool WindowHarness::click_screen_at(int x, int y) {
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return false;
  XTestFakeMotionEvent(display, -1, x, y, CurrentTime);
  XTestFakeButtonEvent(display, 1, True, CurrentTime);
  XTestFakeButtonEvent(display, 1, False, CurrentTime);
  XSync(display, False);
  XCloseDisplay(display);
  return true;
}

bool WindowHarness::snapshot(const std::string& png_path, std::string_view label) {
  auto window = this->window(label);
  if (!window) return false;
  auto written = std::make_shared<std::promise<bool>>();
  auto result = written->get_future();
  wv::gtk::save_snapshot(*window, png_path, [written](Result<void> done) { written->set_value(done.has_value()); });
  return result.wait_for(10s) == std::future_status::ready && result.get();
}

std::vector<SeenCall> WindowHarness::invoked() const {
  std::lock_guard lock(mutex_);
  return invoked_;
}
std::vector<SeenCall> WindowHarness::checked() const {
  std::lock_guard lock(mutex_);
  return checked_;
}
std::vector<std::string> WindowHarness::refused_navigations() const {
  constexpr std::string_view kOpened = "open ";
  std::vector<std::string> refused;
  for (const std::string& entry : test_.programs.log()) {
    if (entry.starts_with(kOpened)) refused.push_back(entry.substr(kOpened.size()));
  }
  return refused;
}

}  // namespace tt::e2e
