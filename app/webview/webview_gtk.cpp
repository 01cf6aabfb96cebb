// The WebKitGTK (webkit2gtk-4.1, GTK 3) backend of the web-view framework.
//
// Everything GTK and WebKit is touched on the main thread only; other threads reach it
// through `post_to_main`, which queues jobs on the default main context in call order.

#include <fmt/format.h>
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <openssl/rand.h>
#include <webkit2/webkit2.h>

#include <array>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "tt/text/text.hpp"
#include "tt/webview/bridge.hpp"
#include "tt/webview/framework.hpp"
#include "tt/webview/gtk_snapshot.hpp"
#include "tt/webview/style_nonce.hpp"

namespace tt::webview {
namespace {

void post_to_main(std::function<void()> job) {
  auto* heap = new std::function<void()>(std::move(job));
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      heap, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

// The origin of an address as the web engine sees it ("" when it has none).
std::string origin_of(const char* uri) {
  if (uri == nullptr) return {};
  WebKitSecurityOrigin* origin = webkit_security_origin_new_for_uri(uri);
  if (origin == nullptr) return {};
  gchar* text = webkit_security_origin_to_string(origin);
  std::string out = text != nullptr ? text : "";
  g_free(text);
  webkit_security_origin_unref(origin);
  return out;
}

// `N` random bytes as hexadecimal digits, or nothing when none can be had.
template <std::size_t N>
std::optional<std::string> random_hex() {
  std::array<unsigned char, N> bytes{};
  if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) return std::nullopt;
  return text::to_hex(bytes);
}

// Runs `script` in the top frame of the view's page, in the bridge's own script world.
void run_in_bridge_world(WebKitWebView* view, const std::string& script) {
  const std::string world(kBridgeWorld);
  webkit_web_view_evaluate_javascript(view, script.c_str(), static_cast<gssize>(script.size()), world.c_str(),
                                      nullptr, nullptr, nullptr, nullptr);
}

// The event loop's thread, and whether the loop runs: a call from another thread that
// waits for the loop gives up once it has ended.
std::atomic<bool> g_loop_running{false};
std::atomic<std::thread::id> g_main_thread;

// Runs `job` on the main thread and gives its result: at once on the main thread, else
// once the loop has run it, or a failure when the loop ends first.
template <class T>
Result<T> call_on_main(std::function<Result<T>()> job) {
  if (std::this_thread::get_id() == g_main_thread) return job();
  struct Shared {
    std::mutex mutex;
    std::condition_variable done;
    std::optional<Result<T>> result;
  };
  auto shared = std::make_shared<Shared>();
  post_to_main([shared, job = std::move(job)] {
    auto result = job();
    std::lock_guard lock(shared->mutex);
    shared->result = std::move(result);
    shared->done.notify_all();
  });
  std::unique_lock lock(shared->mutex);
  // Posted jobs never run once the loop is over, so the wait looks at the loop now and then.
  while (!shared->done.wait_for(lock, std::chrono::milliseconds(100), [&] { return shared->result.has_value(); })) {
    if (!g_loop_running.load()) return fail("the desktop window's event loop has ended");
  }
  return std::move(*shared->result);
}

int to_pixels(double logical) { return static_cast<int>(std::lround(logical)); }

class GtkApp;
class GtkWin;

// The options of a new window beyond its size and content: the stacking and taskbar
// hints, focus, and a fixed size for a window the user may not resize.
void apply_window_options(GtkWindow* window, GtkWidget* view, const WindowSpec& spec) {
  gtk_window_set_skip_pager_hint(window, spec.skip_taskbar ? TRUE : FALSE);
  gtk_window_set_keep_below(window, spec.always_on_bottom ? TRUE : FALSE);
  gtk_window_set_accept_focus(window, spec.focused ? TRUE : FALSE);
  if (!spec.resizable) gtk_widget_set_size_request(view, to_pixels(spec.width), to_pixels(spec.height));
  // An undecorated window has no shadow of its own here; `shadow` needs no work.
}

// The primary monitor in physical pixels; GDK gives logical ones and an integer scale.
Result<std::optional<Monitor>> query_primary_monitor() {
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr) return fail("no display");
  GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
  if (monitor == nullptr) return std::optional<Monitor>();
  GdkRectangle area{};
  gdk_monitor_get_geometry(monitor, &area);
  const int scale = gdk_monitor_get_scale_factor(monitor);
  return std::optional<Monitor>(
      Monitor{area.x * scale, area.y * scale, area.width * scale, area.height * scale, static_cast<double>(scale)});
}

// The one running application; set while `run` runs, on the main thread.
GtkApp* g_app = nullptr;

class GtkWin final : public Window, public std::enable_shared_from_this<GtkWin> {
 public:
  GtkWin(std::string label, std::function<bool(std::string_view, bool)> filter)
      : label_(std::move(label)), filter_(std::move(filter)) {}

  std::string label() const override { return label_; }
  Result<void> eval(std::string script) override {
    return call([script = std::move(script)](GtkWin& w) {
      webkit_web_view_evaluate_javascript(w.view, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                          nullptr, nullptr, nullptr, nullptr);
    });
  }
  Result<void> show() override { return call([](GtkWin& w) { gtk_widget_show(w.window); }); }
  Result<void> hide() override { return call([](GtkWin& w) { gtk_widget_hide(w.window); }); }
  Result<void> close() override { return call([](GtkWin& w) { gtk_widget_destroy(w.window); }); }
  Result<void> set_always_on_top(bool on) override {
    return call([on](GtkWin& w) { gtk_window_set_keep_above(GTK_WINDOW(w.window), on ? TRUE : FALSE); });
  }
  Result<void> set_ignore_cursor_events(bool ignore) override {
    return call([ignore](GtkWin& w) { w.apply_click_through(ignore); });
  }
  Result<void> set_position(double x, double y) override {
    return call([x, y](GtkWin& w) { gtk_window_move(GTK_WINDOW(w.window), to_pixels(x), to_pixels(y)); });
  }
  Result<void> set_size(double width, double height) override {
    return call([width, height](GtkWin& w) {
      // A window the user may not resize keeps the size its page asks for.
      if (!gtk_window_get_resizable(GTK_WINDOW(w.window))) {
        gtk_widget_set_size_request(GTK_WIDGET(w.view), to_pixels(width), to_pixels(height));
      }
      gtk_window_resize(GTK_WINDOW(w.window), to_pixels(width), to_pixels(height));
    });
  }
  Result<void> set_focus() override { return call([](GtkWin& w) { gtk_window_present(GTK_WINDOW(w.window)); }); }

  // Runs `op` on the main thread while the window exists, and waits for it.
  template <class Op>
  Result<void> call(Op op) {
    return call_on_main<void>([self = shared_from_this(), op = std::move(op)]() mutable -> Result<void> {
      if (self->window == nullptr) return fail(fmt::format("the window \"{}\" is closed", self->label_));
      op(*self);
      return {};
    });
  }

  void apply_click_through(bool ignore) {
    click_through = ignore;
    GdkWindow* gdk = gtk_widget_get_window(window);
    if (gdk == nullptr) return;  // applied on realize
    if (ignore) {
      cairo_region_t* empty = cairo_region_create();
      gdk_window_input_shape_combine_region(gdk, empty, 0, 0);
      cairo_region_destroy(empty);
    } else {
      gdk_window_input_shape_combine_region(gdk, nullptr, 0, 0);
    }
  }

  // Runs `op` on the main thread while the window still exists.
  template <class Op>
  void on_main(Op op) {
    post_to_main([self = shared_from_this(), op = std::move(op)]() mutable {
      if (self->window != nullptr) op(*self);
    });
  }

  // The navigation filter's decision; without a filter everything proceeds.
  bool allows(std::string_view url, bool by_user) const { return !filter_ || filter_(url, by_user); }

  // A new page committed: it gets a key of its own, so a message is taken only from the
  // page that is in the window now, and a reply only reaches the page that asked.
  void page_committed() {
    const char* uri = webkit_web_view_get_uri(view);
    committed_uri = uri != nullptr ? uri : "";
    ++page_generation;
    // Without random bytes the page gets no key, and nothing it posts is taken.
    page_key = random_hex<32>().value_or(std::string());
    if (!page_key.empty()) run_in_bridge_world(view, page_key_script(page_key));
  }

  const std::string label_;
  std::function<bool(std::string_view, bool)> filter_;
  // Main thread only; null once destroyed.
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  // The committed page: its address and a count that changes with every new page, so a
  // reply never reaches a page other than the one that asked.
  std::string committed_uri;
  std::uint64_t page_generation = 0;
  std::string page_key;
  bool click_through = false;
};

class GtkApp final : public AppHandle, public std::enable_shared_from_this<GtkApp> {
 public:
  explicit GtkApp(AppConfig config)
      : config_(std::move(config)), page_api_(page_api_script()), bridge_(bridge_script()),
        main_thread_(std::this_thread::get_id()) {}

  Result<std::shared_ptr<Window>> create_window(WindowSpec spec) override {
    if (std::this_thread::get_id() == main_thread_) return create_now(std::move(spec));
    auto promise = std::make_shared<std::promise<Result<std::shared_ptr<Window>>>>();
    auto result = promise->get_future();
    post_to_main([self = shared_from_this(), promise, spec = std::move(spec)]() mutable {
      promise->set_value(self->create_now(std::move(spec)));
    });
    return result.get();
  }

  std::shared_ptr<Window> window(std::string_view label) override {
    std::lock_guard lock(mutex_);
    auto it = windows_.find(std::string(label));
    return it == windows_.end() ? nullptr : it->second;
  }

  std::vector<std::shared_ptr<Window>> windows() override {
    std::lock_guard lock(mutex_);
    std::vector<std::shared_ptr<Window>> out;
    for (const auto& [label, win] : windows_) out.push_back(win);
    return out;
  }

  Result<std::optional<Monitor>> primary_monitor() override {
    return call_on_main<std::optional<Monitor>>(query_primary_monitor);
  }

  void exit(int code) override {
    post_to_main([self = shared_from_this(), code] {
      if (self->quitting_) return;
      self->quitting_ = true;
      self->exit_code_ = code;
      gtk_main_quit();
    });
  }

  void run_on_main(std::function<void()> job) override { post_to_main(std::move(job)); }

  Result<void> start() {
    set_default_icon(config_.icon_png);
    context_ = webkit_web_context_new();
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context_);
    const std::string scheme(kAssetScheme);
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
    webkit_web_context_register_uri_scheme(context_, scheme.c_str(), &GtkApp::serve_asset, this, nullptr);
#ifdef TT_DEV_TRUSTED_CERT
    // Development builds only: the local development site's throw-away certificate,
    // accepted by this web view for that one host and by nothing else on the machine.
    if (GTlsCertificate* cert = g_tls_certificate_new_from_file(TT_DEV_TRUSTED_CERT, nullptr)) {
      webkit_web_context_allow_tls_certificate_for_host(context_, cert, TT_DEV_TRUSTED_HOST);
      g_object_unref(cert);
    }
#endif
    // No downloads: a download that starts anyway is cancelled at once.
    g_signal_connect(context_, "download-started",
                     G_CALLBACK(+[](WebKitWebContext*, WebKitDownload* download, gpointer) {
                       webkit_download_cancel(download);
                     }),
                     nullptr);
    if (config_.setup) {
      if (auto done = config_.setup(shared_from_this()); !done) return fail(std::move(done.error()));
    }
    return {};
  }

  void shut_down() {
    std::map<std::string, std::shared_ptr<GtkWin>> left;
    {
      std::lock_guard lock(mutex_);
      left = windows_;
    }
    for (auto& [label, win] : left) {
      if (win->window != nullptr) gtk_widget_destroy(win->window);
    }
    if (context_ != nullptr) g_object_unref(context_);
    context_ = nullptr;
  }

  int exit_code() const { return exit_code_; }

  // Every window's icon. An icon that does not decode leaves the system's default.
  static void set_default_icon(std::string_view png) {
    if (png.empty()) return;
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
    const bool written =
        gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(png.data()), png.size(), nullptr) != FALSE;
    const bool closed = gdk_pixbuf_loader_close(loader, nullptr) != FALSE;
    if (GdkPixbuf* icon = written && closed ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr) {
      gtk_window_set_default_icon(icon);
    }
    g_object_unref(loader);
  }

 private:
  Result<std::shared_ptr<Window>> create_now(WindowSpec spec) {
    {
      std::lock_guard lock(mutex_);
      if (windows_.contains(spec.label)) {
        return fail(fmt::format("a window labelled \"{}\" already exists", spec.label));
      }
    }
    auto win = std::make_shared<GtkWin>(spec.label, std::move(spec.navigation_filter));

    // The bridge and its message channel live in a script world of their own, which no
    // page script can enter; the page sees only the page API.
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    const std::string world(kBridgeWorld);
    add_script(content, bridge_, world.c_str());
    add_script(content, page_api_, nullptr);
    for (const auto& script : spec.init_scripts) add_script(content, script, nullptr);
    const std::string channel(kBridgeChannel);
    g_signal_connect(content, ("script-message-received::" + channel).c_str(), G_CALLBACK(&GtkApp::on_message),
                     win.get());
    if (webkit_user_content_manager_register_script_message_handler_in_world(content, channel.c_str(),
                                                                             world.c_str()) == FALSE) {
      g_object_unref(content);
      return fail("the web view's message channel couldn't be opened");
    }

    WebKitSettings* settings = webkit_settings_new();
    g_object_set(settings, "enable-developer-extras", config_.developer_tools ? TRUE : FALSE,
                 "javascript-can-open-windows-automatically", FALSE, "enable-write-console-messages-to-stdout",
                 FALSE, nullptr);

    auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_, "user-content-manager",
                                              content, "settings", settings, nullptr));
    g_object_unref(content);
    g_object_unref(settings);
    if (view == nullptr) return fail("the web view couldn't start");

    g_signal_connect(view, "decide-policy", G_CALLBACK(&GtkApp::on_decide_policy), win.get());
    g_signal_connect(view, "permission-request",
                     G_CALLBACK(+[](WebKitWebView*, WebKitPermissionRequest* request, gpointer) -> gboolean {
                       webkit_permission_request_deny(request);
                       return TRUE;
                     }),
                     nullptr);
    g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer data) {
                       if (event == WEBKIT_LOAD_COMMITTED) static_cast<GtkWin*>(data)->page_committed();
                     }),
                     win.get());

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), spec.title.c_str());
    gtk_window_set_default_size(GTK_WINDOW(window), to_pixels(spec.width), to_pixels(spec.height));
    if (spec.min_width || spec.min_height) {
      gtk_widget_set_size_request(GTK_WIDGET(view), spec.min_width.value_or(-1), spec.min_height.value_or(-1));
    }
    gtk_window_set_resizable(GTK_WINDOW(window), spec.resizable ? TRUE : FALSE);
    gtk_window_set_decorated(GTK_WINDOW(window), spec.decorations ? TRUE : FALSE);
    gtk_window_set_keep_above(GTK_WINDOW(window), spec.always_on_top ? TRUE : FALSE);
    gtk_window_set_skip_taskbar_hint(GTK_WINDOW(window), spec.skip_taskbar ? TRUE : FALSE);
    gtk_window_set_focus_on_map(GTK_WINDOW(window), spec.focused ? TRUE : FALSE);
    if (spec.x && spec.y) gtk_window_move(GTK_WINDOW(window), to_pixels(*spec.x), to_pixels(*spec.y));
    if (spec.transparent) {
      GdkScreen* screen = gtk_widget_get_screen(window);
      if (GdkVisual* rgba = gdk_screen_get_rgba_visual(screen)) gtk_widget_set_visual(window, rgba);
      gtk_widget_set_app_paintable(window, TRUE);
      const GdkRGBA clear{0, 0, 0, 0};
      webkit_web_view_set_background_color(view, &clear);
    }
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    apply_window_options(GTK_WINDOW(window), GTK_WIDGET(view), spec);

    win->window = window;
    win->view = view;
    g_signal_connect(window, "realize", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                       auto* w = static_cast<GtkWin*>(data);
                       if (w->click_through) w->apply_click_through(true);
                     }),
                     win.get());
    g_signal_connect(window, "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer data) -> gboolean {
                       g_app->window_event(*static_cast<GtkWin*>(data), WindowEvent::close_requested);
                       return FALSE;
                     }),
                     win.get());
    g_signal_connect(window, "focus-in-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer data) -> gboolean {
                       g_app->window_event(*static_cast<GtkWin*>(data), WindowEvent::focused);
                       return FALSE;
                     }),
                     win.get());
    g_signal_connect(window, "focus-out-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer data) -> gboolean {
                       g_app->window_event(*static_cast<GtkWin*>(data), WindowEvent::unfocused);
                       return FALSE;
                     }),
                     win.get());
    g_signal_connect(window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                       g_app->window_destroyed(static_cast<GtkWin*>(data)->label_);
                     }),
                     win.get());

    {
      std::lock_guard lock(mutex_);
      windows_.emplace(spec.label, win);
    }

    if (spec.content.kind == WindowContent::Kind::embedded) {
      std::string_view path = spec.content.target;
      while (path.starts_with('/')) path.remove_prefix(1);
      const std::string uri = fmt::format("{}://{}/{}", kAssetScheme, kAssetHost, path);
      webkit_web_view_load_uri(view, uri.c_str());
    } else {
      webkit_web_view_load_uri(view, spec.content.target.c_str());
    }
    if (spec.visible) {
      gtk_widget_show_all(window);
      if (spec.focused) gtk_window_present(GTK_WINDOW(window));
    } else {
      gtk_widget_show(GTK_WIDGET(view));
    }
    return std::static_pointer_cast<Window>(win);
  }

  // Adds a script for the top frame, run before the page's own; in the page's world when
  // `world` is null.
  static void add_script(WebKitUserContentManager* content, const std::string& source, const char* world) {
    WebKitUserScript* script =
        world == nullptr ? webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                  WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr)
                         : webkit_user_script_new_for_world(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                            WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, world,
                                                            nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
  }

  void window_event(GtkWin& win, WindowEvent event) {
    if (config_.on_window_event) config_.on_window_event(win, event);
  }

  void window_destroyed(const std::string& label) {
    std::shared_ptr<GtkWin> win;
    bool none_left = false;
    {
      std::lock_guard lock(mutex_);
      auto it = windows_.find(label);
      if (it == windows_.end()) return;
      win = it->second;
      windows_.erase(it);
      none_left = windows_.empty();
    }
    win->window = nullptr;
    win->view = nullptr;
    window_event(*win, WindowEvent::destroyed);
    // With no window left nothing could ever be shown again.
    if (none_left) exit(0);
  }

  // Serves "tt://pages.invalid/<path>" from the program's embedded assets.
  static void serve_asset(WebKitURISchemeRequest* request, gpointer data) {
    auto* app = static_cast<GtkApp*>(data);
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    GUri* parsed = uri != nullptr ? g_uri_parse(uri, G_URI_FLAGS_NONE, nullptr) : nullptr;
    std::optional<Asset> asset;
    if (parsed != nullptr) {
      const char* host = g_uri_get_host(parsed);
      const char* path = g_uri_get_path(parsed);
      if (host != nullptr && std::string_view(host) == kAssetHost && app->config_.asset) {
        asset = app->config_.asset(path != nullptr && *path != '\0' ? path : "/");
      }
      g_uri_unref(parsed);
    }
    const guint status = asset ? 200 : 404;
    std::string body = asset ? std::move(asset->body) : std::string();
    if (asset && asset->mime_type == "text/html") {
      // A fresh nonce for the page's style elements; without random bytes none is served.
      auto nonce = random_hex<16>();
      body = with_style_nonce(body, nonce ? *nonce : std::string());
    }
    GBytes* bytes = g_bytes_new(body.data(), body.size());
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(body.size()));
    webkit_uri_scheme_response_set_status(response, status, asset ? "OK" : "Not Found");
    webkit_uri_scheme_response_set_content_type(response, asset ? asset->mime_type.c_str() : "text/plain");
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
    // With headers of its own the response's type comes from them: without this one a
    // script is refused under nosniff.
    soup_message_headers_append(headers, "Content-Type", asset ? asset->mime_type.c_str() : "text/plain");
    if (asset && asset->content_security_policy) {
      soup_message_headers_append(headers, "Content-Security-Policy", asset->content_security_policy->c_str());
    }
    webkit_uri_scheme_response_set_http_headers(response, headers);  // takes ownership
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(bytes);
  }

  // A bridge message. Only the bridge's own world holds the channel, and the bridge runs
  // in the top frame alone, so every message comes from the top frame's bridge; it is
  // taken when it carries the key of the page committed now and that page's origin.
  static void on_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
    auto& win = *static_cast<GtkWin*>(data);
    if (g_app == nullptr || win.view == nullptr || win.page_key.empty()) return;
    JSCValue* value = webkit_javascript_result_get_js_value(result);
    if (!jsc_value_is_string(value)) return;
    gchar* raw = jsc_value_to_string(value);
    const std::string text = raw != nullptr ? raw : "";
    g_free(raw);

    const std::uint64_t generation = win.page_generation;
    const auto deliver_to = [&win, generation](std::uint64_t id) -> Deliver {
      return [weak = std::weak_ptr<GtkWin>(win.shared_from_this()), id, generation](bool ok, std::string payload) {
        post_to_main([weak, id, generation, ok, payload = std::move(payload)] {
          auto target = weak.lock();
          if (!target || target->view == nullptr || target->page_generation != generation) return;
          run_in_bridge_world(target->view, settle_script(id, ok, payload));
        });
      };
    };

    auto call = read_call(text, win.page_key);
    if (!call) {
      // A call that cannot be read is still answered when it is known whose it is.
      if (auto id = recover_call_id(text, win.page_key)) {
        deliver_to(*id)(false, fmt::format("The call couldn't be read: {}", call.error()));
      }
      return;
    }
    const std::string committed_origin = origin_of(win.committed_uri.c_str());
    if (committed_origin.empty() || origin_of(call->page_url.c_str()) != committed_origin) return;

    const Caller caller{.window_label = win.label_, .page_url = win.committed_uri};
    const std::uint64_t id = call->id;
    dispatch(g_app->config_, caller, std::move(*call), deliver_to(id));
  }

  // Navigations. Every navigation action (a click, a page's script, a form, a server's
  // redirect, in any frame) comes here before its request is sent. The engine does not
  // say here which frame it is for, so a web address is held to the filter in every
  // frame: one the filter refuses sends nothing, and a sub-frame never loads a web
  // address the top frame could not. The person's own navigations go to the filter as
  // such (it may open them in the browser); those of scripts and redirects go to it
  // as the window's own, which never open anything. Addresses that no server sees
  // (the embedded pages, about:, data:, blob:) are decided when their response arrives,
  // where the top frame is told from a sub-frame.
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer data) {
    auto& win = *static_cast<GtkWin*>(data);
    switch (type) {
      case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
        WebKitNavigationAction* action =
            webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        const std::string uri = request_uri(action);
        const bool by_user = webkit_navigation_action_is_user_gesture(action) != FALSE;
        const bool decide_now = by_user || is_web_address(uri);
        if (decide_now && !win.allows(uri, by_user)) {
          webkit_policy_decision_ignore(decision);
        } else {
          webkit_policy_decision_use(decision);
        }
        return TRUE;
      }
      case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION: {
        // Never a new web view. A click on a link meant for a new window goes to the
        // filter, which may open it in the browser.
        WebKitNavigationAction* action =
            webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        if (webkit_navigation_action_is_user_gesture(action)) (void)win.allows(request_uri(action), true);
        webkit_policy_decision_ignore(decision);
        return TRUE;
      }
      case WEBKIT_POLICY_DECISION_TYPE_RESPONSE: {
        auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
        const bool top = webkit_response_policy_decision_is_main_frame_main_resource(response);
        const char* uri = webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(response));
        if (!webkit_response_policy_decision_is_mime_type_supported(response)) {
          webkit_policy_decision_ignore(decision);  // would be a download
        } else if (top && !win.allows(uri != nullptr ? uri : "", false)) {
          webkit_policy_decision_ignore(decision);
        } else {
          webkit_policy_decision_use(decision);
        }
        return TRUE;
      }
      default:
        return FALSE;
    }
  }

  // True for an address some server is asked for: http, https, ws, wss, ftp.
  static bool is_web_address(std::string_view uri) {
    for (const std::string_view scheme : {"http:", "https:", "ws:", "wss:", "ftp:"}) {
      if (uri.size() >= scheme.size() && g_ascii_strncasecmp(uri.data(), scheme.data(), scheme.size()) == 0) {
        return true;
      }
    }
    return false;
  }

  static std::string request_uri(WebKitNavigationAction* action) {
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    return uri != nullptr ? uri : "";
  }

  AppConfig config_;
  const std::string page_api_;
  const std::string bridge_;
  const std::thread::id main_thread_;
  WebKitWebContext* context_ = nullptr;
  std::mutex mutex_;
  std::map<std::string, std::shared_ptr<GtkWin>> windows_;
  bool quitting_ = false;
  int exit_code_ = 0;
};

}  // namespace

Result<int> run(AppConfig config) {
  if (g_app != nullptr) return fail("The desktop window is already running");
  if (gtk_init_check(nullptr, nullptr) == FALSE) return fail("The desktop window needs a display");
  auto app = std::make_shared<GtkApp>(std::move(config));
  g_app = app.get();
  g_main_thread = std::this_thread::get_id();
  g_loop_running = true;
  // The setup hook runs once the loop is ready.
  Result<void> setup;
  post_to_main([&] {
    setup = app->start();
    if (!setup) gtk_main_quit();
  });
  gtk_main();
  g_loop_running = false;
  app->shut_down();
  g_app = nullptr;
  if (!setup) return fail(fmt::format("Failed to setup app: {}", setup.error()));
  return app->exit_code();
}

namespace gtk {

void save_snapshot(Window& window, std::string png_path, std::function<void(Result<void>)> done) {
  auto* win = dynamic_cast<GtkWin*>(&window);
  if (win == nullptr) {
    done(fail("not a window of this backend"));
    return;
  }
  struct Job {
    std::string path;
    std::function<void(Result<void>)> done;
  };
  win->on_main([job = Job{std::move(png_path), std::move(done)}](GtkWin& w) mutable {
    webkit_web_view_get_snapshot(
        w.view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
        +[](GObject* source, GAsyncResult* result, gpointer data) {
          std::unique_ptr<Job> pending(static_cast<Job*>(data));
          GError* error = nullptr;
          cairo_surface_t* surface = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, &error);
          if (surface == nullptr) {
            pending->done(fail(fmt::format("no snapshot: {}", error != nullptr ? error->message : "unknown")));
            if (error != nullptr) g_error_free(error);
            return;
          }
          const cairo_status_t status = cairo_surface_write_to_png(surface, pending->path.c_str());
          cairo_surface_destroy(surface);
          if (status != CAIRO_STATUS_SUCCESS) {
            pending->done(fail(fmt::format("couldn't write {}: {}", pending->path, cairo_status_to_string(status))));
            return;
          }
          pending->done({});
        },
        new Job(std::move(job)));
  });
}

}  // namespace gtk
}  // namespace tt::webview
