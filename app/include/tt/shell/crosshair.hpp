#pragma once
// The crosshair overlay: a small transparent, click-through, always-on-top window
// without frame or taskbar button, centred on the primary monitor, whose page
// (crosshair.html) draws the crosshair's shapes. A show updates the overlay in place or
// creates it; each created overlay has a thread that keeps it above other topmost
// windows until a newer overlay or a hide ends it.

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tt/json/record.hpp"
#include "tt/result.hpp"
#include "tt/webview/framework.hpp"

namespace tt::shell {

// The overlay settings; offsets and sizes in logical pixels.
struct Crosshair {
  // Each [dx, dy, w, h, round]: centre offset from the overlay's centre, size, and
  // non-zero round for the ellipse inscribed in the box.
  std::vector<std::array<double, 5>> rects;
  std::string color;  // "#" and 3, 6 or 8 hexadecimal digits
  bool outline = false;
  double rotation = 0;  // degrees, clockwise
  double opacity = 1;
  double x = 0, y = 0;  // offset of the overlay's centre from the primary monitor's centre
  double box_size = 0;  // side of the square overlay
  bool quiet = false;   // carried to the page; nothing acts on it
};

inline constexpr std::string_view kCrosshairLabel = "crosshair";
inline constexpr std::string_view kCrosshairPage = "crosshair.html";
inline constexpr std::string_view kInvalidCrosshair = "Invalid crosshair";

// The colour, the number of shapes and every shape's numbers are within bounds.
bool is_valid_crosshair(const Crosshair& settings);
// boxSize into [8, 512] and opacity into [0.1, 1].
void clamp_crosshair(Crosshair& settings);

struct Point {
  double x = 0, y = 0;
};
// The overlay's top-left corner in logical pixels: centred on the monitor (physical
// pixels divided by its scale), or on (960, 540) without one, moved by x and y clamped
// to [-2000, 2000].
Point crosshair_position(const Crosshair& settings, const std::optional<webview::Monitor>& monitor);

// A window for `page` labelled "crosshair", every option at the framework's default.
webview::WindowSpec build_crosshair_window(std::string_view page);

// The overlay's lock and generation counter. Show and hide serialise on the lock, so at
// most one overlay exists; the counter ends keep-on-top threads that a newer overlay or
// a hide made stale.
class CrosshairOverlay {
 public:
  explicit CrosshairOverlay(std::chrono::milliseconds pulse_interval = std::chrono::milliseconds(750));

  // Validates and clamps, then updates the overlay in place or creates it. Fails with
  // "Invalid crosshair" (nothing else happens) or a failed window operation's text.
  Result<void> show(webview::AppHandle& app, Crosshair settings);
  // Ends every overlay window and keep-on-top thread.
  void hide(webview::AppHandle& app);

  std::uint64_t generation() const { return state_->generation.load(); }

 private:
  // What a keep-on-top thread shares with the overlay; it outlives the overlay object.
  struct State {
    std::atomic<std::uint64_t> generation{0};
    std::chrono::milliseconds pulse_interval;
  };

  void close_crosshair_windows(webview::AppHandle& app);
  static void crosshair_keep_on_top_loop(std::shared_ptr<const State> state, std::shared_ptr<webview::Window> window,
                                         std::uint64_t generation);

  std::mutex lock_;
  std::shared_ptr<State> state_;
};

// The process's one overlay, which the window's commands and the agent share.
CrosshairOverlay& crosshair_overlay();
Result<void> show_crosshair_overlay(webview::AppHandle& app, Crosshair settings);
void hide_crosshair_overlay(webview::AppHandle& app);

}  // namespace tt::shell

namespace tt::json {

template <>
struct Record<shell::Crosshair> {
  static constexpr std::string_view name = "Crosshair";
  static constexpr bool array_form = true;
  static constexpr std::size_t min_array_length = 8;
  static constexpr auto fields = std::make_tuple(
      required("rects", &shell::Crosshair::rects), required("color", &shell::Crosshair::color),
      required("outline", &shell::Crosshair::outline), required("rotation", &shell::Crosshair::rotation),
      required("opacity", &shell::Crosshair::opacity), required("x", &shell::Crosshair::x),
      required("y", &shell::Crosshair::y), required("boxSize", &shell::Crosshair::box_size),
      defaulted("quiet", &shell::Crosshair::quiet));
};

}  // namespace tt::json
