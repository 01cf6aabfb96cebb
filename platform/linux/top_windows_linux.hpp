#pragma once
// The top-level windows of the X display named by DISPLAY, in Windows' terms: a
// program's top-level window is a client window (one with WM_STATE or _NET_WM_PID)
// that is a child of a root window or of a window manager's frame there; its process
// is its _NET_WM_PID, its owner its WM_TRANSIENT_FOR, and it is visible when it is
// viewable. Without a display there are no windows. A close request is the
// WM_DELETE_WINDOW message a window manager sends for a click on the close box; a
// window that does not take that message is never asked, so nothing is ever killed.
//
// _NET_WM_PID is what the client says of itself; a window without it belongs to no
// process the tools can name, and is left out.

#include "tt/platform/top_windows.hpp"

namespace tt::platform::linux_backend {

class X11Windows final : public TopWindows {
 public:
  bool enumerate(const std::function<void(const TopWindow&)>& visit) override;
  bool request_close(std::uint64_t handle) override;
};

}  // namespace tt::platform::linux_backend
