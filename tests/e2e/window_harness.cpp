#include "window_harness.hpp"

#include <fmt/format.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <array>
#include <future>
#include <map>
#include <thread>

#include "gtk_snapshot.hpp"
#include "pages.hpp"
#include "tt/json/record.hpp"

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
      focus: document.activeElement ? document.activeElement.id : ""
    };
    var text = JSON.stringify(state);
    if (text !== last) { last = text; report(state); }
  }
  new MutationObserver(look).observe(document, { subtree: true, childList: true, attributes: true, characterData: true });
  document.addEventListener("DOMContentLoaded", look);
})();
)JS";

// The page policy of the program, with the loopback site admitted for the boot page's
// check (the real site is https, which the policy admits already).
std::string page_policy(std::string_view script_hash, std::string_view site) {
  return fmt::format(
      "default-src 'self'; script-src 'self' {}; style-src 'self' 'unsafe-inline'; img-src 'self' data: https:; "
      "connect-src 'self' ipc: http://ipc.localhost https: http://localhost:3000 {}; object-src 'none'; "
      "base-uri 'none'",
      script_hash, site);
}

bool starts_with_origin(std::string_view url, std::string_view origin) {
  return url.starts_with(origin) && url.size() > origin.size() && url[origin.size()] == '/';
}

}  // namespace

std::string policy_hash(std::string_view text) {
  std::array<unsigned char, SHA256_DIGEST_LENGTH> digest{};
  SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest.data());
  std::array<unsigned char, 4 * ((SHA256_DIGEST_LENGTH + 2) / 3) + 1> encoded{};
  const int n = EVP_EncodeBlock(encoded.data(), digest.data(), static_cast<int>(digest.size()));
  return fmt::format("'sha256-{}'", std::string_view(reinterpret_cast<const char*>(encoded.data()), n));
}

std::string inline_script(std::string_view html) {
  const auto open = html.find("<script>");
  const auto close = html.find("</script>", open);
  if (open == std::string_view::npos || close == std::string_view::npos) return {};
  return std::string(html.substr(open + 8, close - open - 8));
}

std::string text_of(const tt::json::Node& node, std::string_view key) {
  const tt::json::Node* member = node.find(key);
  return member != nullptr && member->is_string() ? member->text : std::string();
}

bool flag_of(const tt::json::Node& node, std::string_view key) {
  const tt::json::Node* member = node.find(key);
  return member != nullptr && member->type == tt::json::Node::Type::boolean && member->boolean;
}

WindowHarness::WindowHarness(HarnessOptions options) : options_(std::move(options)) {}

wv::AppConfig WindowHarness::config() {
  wv::AppConfig config;
  const std::string index_policy = page_policy(policy_hash(inline_script(tt::pages::index_html())), options_.site);
  std::map<std::string, wv::Asset> assets;
  assets["/index.html"] = {"text/html", std::string(tt::pages::index_html()), index_policy};
  for (const auto& [path, page] : options_.extra_assets) assets["/" + path] = {"text/html", page.first, page.second};
  config.asset = [assets](std::string_view path) -> std::optional<wv::Asset> {
    auto it = assets.find(std::string(path));
    if (it == assets.end()) return std::nullopt;
    return it->second;
  };

  // The permission list: window "main", the local pages and the granted origins, three
  // commands. At merge this is the program's permission check.
  config.check_access = [this](const wv::Caller& caller, std::string_view command) -> std::optional<std::string> {
    {
      std::lock_guard lock(mutex_);
      checked_.push_back({caller.page_url, std::string(command)});
    }
    bool origin_ok = starts_with_origin(caller.page_url, "tt://localhost");
    for (const auto& origin : options_.granted) origin_ok = origin_ok || starts_with_origin(caller.page_url, origin);
    const bool command_ok = command == "native_info" || command == "tweak_status" || command == "e2e_report";
    if (caller.window_label == "main" && origin_ok && command_ok) return std::nullopt;
    return fmt::format("Command {} not allowed by ACL", command);
  };

  // The commands. At merge this is the program's command dispatcher.
  config.invoke = [this](wv::Invocation call) {
    {
      std::lock_guard lock(mutex_);
      invoked_.push_back({call.caller.page_url, call.command});
    }
    if (call.command == "native_info") {
      call.reply->resolve(std::string(kNativeInfoJson));
    } else if (call.command == "tweak_status") {
      // Answered from another thread, as the program's slower commands are.
      std::thread([reply = call.reply] { reply->resolve(std::string(kTweakStatusJson)); }).detach();
    } else if (call.command == "e2e_report") {
      {
        std::lock_guard lock(mutex_);
        page_reports_.push_back(call.args_json);
      }
      reported_.notify_all();
      call.reply->resolve("null");
    } else {
      return false;
    }
    return true;
  };

  config.setup = [this](const std::shared_ptr<wv::AppHandle>& app) -> Result<void> {
    app_ = app;
    const std::map<std::string, std::string> boot{
        {"app", "free"}, {"site", options_.site}, {"title", "Tarnvik Rereva Free"}, {"version", "1.4.0"}};
    wv::WindowSpec spec;
    spec.label = "main";
    spec.content = {wv::WindowContent::Kind::embedded, options_.page};
    spec.title = "Tarnvik Rereva Free";
    spec.width = 1360;
    spec.height = 860;
    spec.min_width = 1024;
    spec.min_height = 680;
    spec.init_scripts = {fmt::format("window.__NOLVO_BOOT__ = {};", tt::json::to_compact(boot)),
                         std::string(kObserverScript)};
    spec.navigation_filter = [this](std::string_view url) {
      if (url.starts_with("tt:")) return true;
      for (const auto& origin : options_.navigable) {
        if (starts_with_origin(url, origin)) return true;
      }
      std::lock_guard lock(mutex_);
      refused_.emplace_back(url);
      return false;
    };
    auto created = app->create_window(std::move(spec));
    if (!created) return fail(created.error());
    return {};
  };
  config.on_window_event = [this](wv::Window& window, wv::WindowEvent event) {
    if (window.label() == "main" && event == wv::WindowEvent::destroyed) app_->exit(0);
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

std::shared_ptr<wv::Window> WindowHarness::main_window() { return app_ ? app_->window("main") : nullptr; }

bool WindowHarness::snapshot(const std::string& png_path) {
  auto window = main_window();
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
  std::lock_guard lock(mutex_);
  return refused_;
}

}  // namespace tt::e2e
