#include "tt/shell/crosshair.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <thread>

#include "tt/fatal.hpp"

namespace tt::shell {
namespace {

constexpr std::size_t kMaxRects = 32;
constexpr double kMaxRectValue = 512;
constexpr double kMaxOffset = 2000;
constexpr webview::Monitor kFallbackScreen{0, 0, 1920, 1080, 1};

bool is_hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

bool is_colour(std::string_view text) {
  if (!text.starts_with('#')) return false;
  const std::string_view digits = text.substr(1);
  if (digits.size() != 3 && digits.size() != 6 && digits.size() != 8) return false;
  return std::all_of(digits.begin(), digits.end(), is_hex_digit);
}

}  // namespace

bool is_valid_crosshair(const Crosshair& settings) {
  if (!is_colour(settings.color)) return false;
  if (settings.rects.empty() || settings.rects.size() > kMaxRects) return false;
  return std::all_of(settings.rects.begin(), settings.rects.end(), [](const std::array<double, 5>& rect) {
    return std::all_of(rect.begin(), rect.end(),
                       [](double v) { return std::isfinite(v) && std::abs(v) <= kMaxRectValue; });
  });
}

void clamp_crosshair(Crosshair& settings) {
  settings.box_size = std::clamp(settings.box_size, 8.0, 512.0);
  settings.opacity = std::clamp(settings.opacity, 0.1, 1.0);
}

Point crosshair_position(const Crosshair& settings, const std::optional<webview::Monitor>& monitor) {
  const webview::Monitor& m = monitor ? *monitor : kFallbackScreen;
  const double centre_x = (m.x + m.width * 0.5) / m.scale;
  const double centre_y = (m.y + m.height * 0.5) / m.scale;
  return {centre_x + std::clamp(settings.x, -kMaxOffset, kMaxOffset) - settings.box_size * 0.5,
          centre_y + std::clamp(settings.y, -kMaxOffset, kMaxOffset) - settings.box_size * 0.5};
}

webview::WindowSpec build_crosshair_window(std::string_view page) {
  webview::WindowSpec spec;
  spec.label = kCrosshairLabel;
  spec.content = {webview::WindowContent::Kind::embedded, std::string(page)};
  return spec;
}

CrosshairOverlay::CrosshairOverlay(std::chrono::milliseconds pulse_interval) : state_(std::make_shared<State>()) {
  state_->pulse_interval = pulse_interval;
}

Result<void> CrosshairOverlay::show(webview::AppHandle& app, Crosshair settings) {
  if (!is_valid_crosshair(settings)) return fail(std::string(kInvalidCrosshair));
  clamp_crosshair(settings);

  std::lock_guard lock(lock_);
  auto monitor = app.primary_monitor();
  const Point at = crosshair_position(settings, monitor ? *monitor : std::nullopt);
  const std::string page_json = json::to_compact(settings);

  if (auto window = app.window(kCrosshairLabel)) {
    // In place: the window's keep-on-top thread goes on.
    if (auto done = window->set_size(settings.box_size, settings.box_size); !done) return done;
    if (auto done = window->set_position(at.x, at.y); !done) return done;
    if (auto done = window->eval(fmt::format("window.__nolvoDraw && window.__nolvoDraw({});", page_json)); !done) {
      return done;
    }
    ignore_failure(window->set_ignore_cursor_events(true), "the window has been click-through since it was created");
    ignore_failure(window->show(), "the new settings are drawn already");
    return {};
  }

  close_crosshair_windows(app);
  webview::WindowSpec spec = build_crosshair_window(kCrosshairPage);
  spec.title = "Tarnvik Crosshair";
  spec.init_scripts = {fmt::format("window.__NOLVO_CROSSHAIR__ = {};", page_json)};
  spec.width = settings.box_size;
  spec.height = settings.box_size;
  spec.x = at.x;
  spec.y = at.y;
  spec.transparent = true;
  spec.decorations = false;
  spec.always_on_top = true;
  spec.always_on_bottom = false;
  spec.resizable = false;
  spec.skip_taskbar = true;
  spec.shadow = false;
  spec.focused = false;
  auto created = app.create_window(std::move(spec));
  if (!created) return fail(std::move(created.error()));
  std::shared_ptr<webview::Window> window = std::move(*created);
  if (auto done = window->set_ignore_cursor_events(true); !done) return done;

  const std::uint64_t generation = state_->generation.fetch_add(1) + 1;
  // Not joined: it ends by itself at its first wake-up after the generation moves on,
  // holding only its window and the shared counter.
  start_thread_or_die("crosshair keep-on-top", crosshair_keep_on_top_loop, std::shared_ptr<const State>(state_),
                      std::move(window), generation)
      .detach();
  return {};
}

void CrosshairOverlay::hide(webview::AppHandle& app) {
  std::lock_guard lock(lock_);
  close_crosshair_windows(app);
}

void CrosshairOverlay::close_crosshair_windows(webview::AppHandle& app) {
  state_->generation.fetch_add(1);
  for (const auto& window : app.windows()) {
    if (!window->label().starts_with(kCrosshairLabel)) continue;
    ignore_failure(window->hide(), "a window that cannot be hidden is closed next");
    ignore_failure(window->close(), "a window that is already closing goes all the same");
  }
}

// The off-and-on pulse brings the overlay back above windows that became topmost
// after it.
void CrosshairOverlay::crosshair_keep_on_top_loop(std::shared_ptr<const State> state,
                                                  std::shared_ptr<webview::Window> window, std::uint64_t generation) {
  for (;;) {
    std::this_thread::sleep_for(state->pulse_interval);
    if (state->generation.load() != generation) return;
    if (!window->set_always_on_top(false) || !window->set_always_on_top(true)) return;
  }
}

CrosshairOverlay& crosshair_overlay() {
  static CrosshairOverlay overlay;
  return overlay;
}

Result<void> show_crosshair_overlay(webview::AppHandle& app, Crosshair settings) {
  return crosshair_overlay().show(app, std::move(settings));
}

void hide_crosshair_overlay(webview::AppHandle& app) { crosshair_overlay().hide(app); }

}  // namespace tt::shell
