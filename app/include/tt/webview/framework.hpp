#pragma once
// A small desktop web-view framework: windows by label showing embedded pages or web
// addresses, initialisation scripts, a navigation filter, named commands called from
// page script over an IPC bridge, and embedded pages served from memory under a
// content-security policy.
//
// The program describes its application with `AppConfig` and calls `run` on the main
// thread. Every decision the framework takes on the program's behalf (which caller may
// invoke which command, which navigation proceeds, what an embedded page holds) is a
// plain function of the program's, so it is tested without a display. A backend (the
// WebKitGTK one on Linux) only carries those decisions out.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tt/result.hpp"

namespace tt::webview {

// The scheme and host under which embedded pages are served: "tt://pages.invalid/index.html".
// The pages come from the program itself, through its own scheme handler. The host lies
// under ".invalid", a name reserved never to be given to any machine, so no server (and
// no http or https address) can pass for it.
inline constexpr std::string_view kAssetScheme = "tt";
inline constexpr std::string_view kAssetHost = "pages.invalid";

// Who calls a command: the window it runs in and the committed URL of the calling page
// (always the top frame; sub-frames cannot reach the bridge).
struct Caller {
  std::string window_label;
  std::string page_url;
};

// The one reply of a call. Exactly one of resolve/reject is used, from any thread; the
// framework delivers it to the page on the main thread.
class Reply {
 public:
  virtual ~Reply() = default;
  // Resolves the page's promise with this JSON text (compact).
  virtual void resolve(std::string json) = 0;
  // Rejects the page's promise with this plain message text.
  virtual void reject(std::string message) = 0;
};

struct Invocation {
  Caller caller;
  std::string command;
  std::string args_json;  // the arguments object as the page sent it
  std::shared_ptr<Reply> reply;
};

// An embedded page or file, served from memory.
struct Asset {
  std::string mime_type;
  std::string body;
  // The Content-Security-Policy header to send with it, when it has one.
  std::optional<std::string> content_security_policy;
};

// What a window shows: an embedded page by its path ("index.html") or a web address.
struct WindowContent {
  enum class Kind { embedded, url } kind = Kind::embedded;
  std::string target;
};

struct WindowSpec {
  std::string label;
  WindowContent content;
  std::string title;
  double width = 800, height = 600;  // inner size, logical pixels
  std::optional<int> min_width, min_height;
  std::optional<double> x, y;       // logical pixels; placed by the system when unset
  std::vector<std::string> init_scripts;  // run in the top frame before page scripts
  bool visible = true;
  bool decorations = true;
  bool resizable = true;
  bool focused = true;
  bool transparent = false;
  bool always_on_top = false;
  bool always_on_bottom = false;
  bool skip_taskbar = false;  // neither in the taskbar nor in the window switcher
  bool shadow = true;         // the system's shadow around the window
  // Decides the navigations of the window's top frame, and every web address any of its
  // frames would load, before a request is sent (true: proceed). `by_user` is true for a
  // navigation the person started (a click, also one a page's script makes in answer
  // to it) and false for one a page's script or a server's redirect started alone: only
  // the first kind may be handed on elsewhere, such as to the system's browser. Unset:
  // everything proceeds.
  std::function<bool(std::string_view url, bool by_user)> navigation_filter;
};

enum class WindowEvent { close_requested, destroyed, focused, unfocused, moved, resized };

// A window. Its operations may be called from any thread; they are carried out on the
// main thread, in call order, and the caller waits for them. One fails with its
// description when the window is gone or the event loop has ended.
class Window {
 public:
  virtual ~Window() = default;
  virtual std::string label() const = 0;
  // Runs `script` in the window's top page; success means it was handed to the page.
  virtual Result<void> eval(std::string script) = 0;
  virtual Result<void> show() = 0;
  virtual Result<void> hide() = 0;
  // Destroys the window.
  virtual Result<void> close() = 0;
  virtual Result<void> set_always_on_top(bool on) = 0;
  // Click-through: pointer events go to whatever lies under the window.
  virtual Result<void> set_ignore_cursor_events(bool ignore) = 0;
  // The outer top-left corner, logical pixels.
  virtual Result<void> set_position(double x, double y) = 0;
  // The inner size, logical pixels.
  virtual Result<void> set_size(double width, double height) = 0;
  virtual Result<void> set_focus() = 0;
};

// A monitor: position and size in physical pixels, and its scale factor (physical
// pixels per logical pixel).
struct Monitor {
  int x = 0, y = 0;
  int width = 0, height = 0;
  double scale = 1;
};

// The running application, as handed to the setup hook. Usable from any thread.
class AppHandle {
 public:
  virtual ~AppHandle() = default;
  // Creates a window; fails when the label is taken or the web view cannot start.
  virtual Result<std::shared_ptr<Window>> create_window(WindowSpec spec) = 0;
  virtual std::shared_ptr<Window> window(std::string_view label) = 0;
  // Every window of the application.
  virtual std::vector<std::shared_ptr<Window>> windows() = 0;
  // The primary monitor; nothing when the system names none.
  virtual Result<std::optional<Monitor>> primary_monitor() = 0;
  // Ends the event loop; `run` then returns this code.
  virtual void exit(int code) = 0;
  // Runs `job` on the main thread.
  virtual void run_on_main(std::function<void()> job) = 0;
};

struct AppConfig {
  // The embedded file at this path ("/index.html"), or nothing (404).
  std::function<std::optional<Asset>(std::string_view path)> asset;
  // Before dispatch: nothing to let the call through, else the rejection text.
  std::function<std::optional<std::string>(const Caller&, std::string_view command)> check_access;
  // Handles a permitted call; false when the command is unknown (the framework then
  // rejects with "Command {} not found").
  std::function<bool(Invocation)> invoke;
  // Called once on the main thread when the event loop is ready.
  std::function<Result<void>(const std::shared_ptr<AppHandle>&)> setup;
  std::function<void(Window&, WindowEvent)> on_window_event;
  // The application's icon for every window, as PNG bytes; empty: the system's default.
  std::string_view icon_png;
  // Developer tools in the web view; off in release builds.
  bool developer_tools = false;
};

// Builds the application and runs its event loop on the calling (main) thread until an
// exit is asked for; returns the exit code, or the error that kept it from running.
Result<int> run(AppConfig config);

}  // namespace tt::webview
