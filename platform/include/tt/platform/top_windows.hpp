#pragma once
// The top-level windows of the desktop the program runs on, and the polite request to
// close one, as a click on its close box makes it.

#include <cstdint>
#include <functional>

namespace tt::platform {

struct TopWindow {
  std::uint64_t handle = 0;
  std::uint32_t pid = 0;  // the process that owns the window
  bool visible = false;
  bool has_owner = false;  // an owned window (a dialog or tool window of another)
};

class TopWindows {
 public:
  virtual ~TopWindows() = default;
  // Calls `visit` for every top-level window. False when the enumeration failed; the
  // windows visited until then stand.
  virtual bool enumerate(const std::function<void(const TopWindow&)>& visit) = 0;
  // Asks the window to close (WM_CLOSE). True when the request was delivered; the
  // window's program decides what happens next.
  virtual bool request_close(std::uint64_t handle) = 0;
};

}  // namespace tt::platform
