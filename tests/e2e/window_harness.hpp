#pragma once
// Runs the desktop window with a test configuration: the real boot page, served with a
// content-security policy that admits its inline script by the hash computed here, a
// permission list that grants window "main" on the local pages and one loopback site,
// and fixed answers for the commands a dashboard calls.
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
#include <string>
#include <vector>

#include "framework.hpp"
#include "tt/json/document.hpp"

namespace tt::e2e {

// Standard base64 of the SHA-256 of `text`, as a policy source: "'sha256-...'".
std::string policy_hash(std::string_view text);
// The text of the first inline script element of an HTML page.
std::string inline_script(std::string_view html);

// The fixed results the test's commands give; the window must hand them over unchanged.
inline constexpr std::string_view kNativeInfoJson =
    R"json({"version":"1.4.0","elevated":false,"tweakCount":128,"backedUp":0,"platform":"windows","arch":"x86_64","os":"Windows 11 (build 22631)","supported":true})json";
inline constexpr std::string_view kTweakStatusJson =
    R"([{"id":"disable-game-dvr","state":"applied","hasBackup":true,"message":null}])";

struct HarnessOptions {
  std::string site;                  // the boot object's "site"
  std::vector<std::string> granted;  // origins besides the local pages that the ACL grants
  std::vector<std::string> navigable;  // origins the navigation filter lets through
  std::string page = "index.html";   // the main window's embedded page
  // Extra embedded files: path -> (html, policy).
  std::vector<std::pair<std::string, std::pair<std::string, std::string>>> extra_assets;
};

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
  // Writes a PNG of the main window's page; true when it was written.
  bool snapshot(const std::string& png_path);

  std::vector<SeenCall> invoked() const;
  std::vector<SeenCall> checked() const;
  std::vector<std::string> refused_navigations() const;

 private:
  tt::webview::AppConfig config();
  HarnessOptions options_;
  std::shared_ptr<tt::webview::AppHandle> app_;
  mutable std::mutex mutex_;
  std::condition_variable reported_;
  std::deque<std::string> page_reports_;
  std::vector<SeenCall> invoked_, checked_;
  std::vector<std::string> refused_;
};

// The text of a string member of an object node ("" when absent or not a string).
std::string text_of(const tt::json::Node& node, std::string_view key);
// A boolean member (false when absent).
bool flag_of(const tt::json::Node& node, std::string_view key);

}  // namespace tt::e2e
