#pragma once
// WebKitGTK backend extra for test harnesses: a picture of what a window's web view shows.

#include <functional>
#include <string>

#include "tt/result.hpp"
#include "tt/webview/framework.hpp"

namespace tt::webview::gtk {

// Renders the visible part of `window`'s page and writes it to `png_path` as PNG, then
// calls `done` on the main thread. Callable from any thread.
void save_snapshot(Window& window, std::string png_path, std::function<void(Result<void>)> done);

}  // namespace tt::webview::gtk
