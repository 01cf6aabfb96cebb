#pragma once
// Runs the desktop window with the program's own pieces: the embedded pages with their
// content-security policy, the permission check of a configuration built for the test's
// site, the command dispatcher over a test platform (temporary data folder, fake boxes),
// the boot script and the main window's navigation filter. What the tests add is kept
// apart and marked test-only: the loopback site among the accepted origins, the `e2e_report`
// command through which local pages report to the test, and extra test pages.
//
// The harness runs the event loop on the calling thread and a test's script on a second
// thread, which waits for what the pages report and acts on the window.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "support/test_platform.hpp"
#include "tt/json/document.hpp"
#include "tt/shell/app_context.hpp"
#include "tt/shell/dispatcher.hpp"
#include "tt/webview/framework.hpp"

namespace tt::e2e {

// Standard base64 of the SHA-256 of `text`, as a policy source: "'sha256-...'".
std::string policy_hash(std::string_view text);
// The text of the first inline script element of an HTML page.
std::string inline_script(std::string_view html);

// The test-only command through which local pages report to the test.
inline constexpr std::string_view kReportCommand = "e2e_report";

struct HarnessOptions {
  std::string site;                  // the site the configuration is built for, and the boot object's "site"
  std::vector<std::string> granted;  // test-only: origins added to the configuration's remote origins
  std::vector<std::string> navigable;  // the origins the navigation filter lets through
  std::string page = "index.html";   // the main window's embedded page
  // Test-only embedded files: path -> (html, policy).
  std::vector<std::pair<std::string, std::pair<std::string, std::string>>> extra_assets;
};

// How a call ended: resolved with this JSON text, or rejected with this message.
struct Outcome {
  bool ok;
  std::string value;
  bool operator==(const Outcome&) const = default;
};
inline void PrintTo(const Outcome& outcome, std::ostream* out) {
  *out << (outcome.ok ? "resolved with " : "rejected with ") << outcome.value;
}

// One call the invoke hook saw.
struct SeenCall {
  std::string page_url;
  std::string command;
};

class WindowHarness {
 public:
  explicit WindowHarness(HarnessOptions options);

  // Runs the window until `script` returns (then the window is closed) and returns the
  // loop's exit code. `script` runs on its own thread.
  int run(const std::function<void(WindowHarness&)>& script);

  // The next report a local page sent with the `e2e_report` command, parsed.
  std::optional<tt::json::Node> next_page_report(std::chrono::milliseconds timeout);
  // Waits for a boot-page state report that satisfies `match`.
  std::optional<tt::json::Node> wait_for_boot_state(const std::function<bool(const tt::json::Node&)>& match,
                                                    std::chrono::milliseconds timeout);

  std::shared_ptr<tt::webview::Window> main_window();
  // The application's window with this label, or null.
  std::shared_ptr<tt::webview::Window> window(std::string_view label);
  // Writes a PNG of the whole screen, as the display shows it; true when it was written.
  bool screenshot(const std::string& png_path);
  // Presses and releases the first mouse button at a point of the screen, as a user
  // would: the display decides which window gets it.
  bool click_screen_at(int x, int y);
  // Writes a PNG of the page of the window with this label, with its alpha; true when
  // it was written.
  bool snapshot(const std::string& png_path, std::string_view label = tt::shell::kMainWindow);

  // Calls the program's dispatcher directly, as the window does for a permitted call
  // from `page_url`, and waits for its answer; nothing when it does not answer in time.
  std::optional<Outcome> call_directly(std::string command, std::string args_json, std::string page_url,
                                       std::chrono::milliseconds timeout);

  std::vector<SeenCall> invoked() const;
  std::vector<SeenCall> checked() const;
  // The addresses the navigation filter refused and sent to the system's browser.
  std::vector<std::string> refused_navigations() const;

 private:
  tt::webview::AppConfig config();
  HarnessOptions options_;
  tt::testing::TestPlatform test_;
  std::shared_ptr<const tt::shell::AppContext> app_context_;
  std::shared_ptr<tt::shell::Dispatcher> dispatcher_;
  std::shared_ptr<tt::webview::AppHandle> app_;
  mutable std::mutex mutex_;
  std::condition_variable reported_;
  std::deque<std::string> page_reports_;
  std::vector<SeenCall> invoked_, checked_;
};

// The text of a string member of an object node ("" when absent or not a string).
std::string text_of(const tt::json::Node& node, std::string_view key);
// A boolean member (false when absent).
bool flag_of(const tt::json::Node& node, std::string_view key);

}  // namespace tt::e2e
