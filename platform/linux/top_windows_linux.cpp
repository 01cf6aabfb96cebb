#include "top_windows_linux.hpp"

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

namespace tt::platform::linux_backend {
namespace {

// One connection per call: the calls come from any thread and are rare, and a
// connection of our own keeps the desktop window's own display untouched.
struct Connection {
  xcb_connection_t* c = nullptr;
  Connection() : c(xcb_connect(nullptr, nullptr)) {}
  ~Connection() { xcb_disconnect(c); }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  bool ok() const { return xcb_connection_has_error(c) == 0; }
};

template <class T>
using Reply = std::unique_ptr<T, decltype(&std::free)>;

template <class T>
Reply<T> owned(T* reply) {
  return Reply<T>(reply, &std::free);
}

xcb_atom_t atom(xcb_connection_t* c, std::string_view name) {
  auto reply = owned(xcb_intern_atom_reply(
      c, xcb_intern_atom(c, 1, static_cast<std::uint16_t>(name.size()), name.data()), nullptr));
  return reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
}

struct Atoms {
  xcb_atom_t pid, wm_state, protocols, delete_window;
  explicit Atoms(xcb_connection_t* c)
      : pid(atom(c, "_NET_WM_PID")),
        wm_state(atom(c, "WM_STATE")),
        protocols(atom(c, "WM_PROTOCOLS")),
        delete_window(atom(c, "WM_DELETE_WINDOW")) {}
};

// The 32-bit items of a property; nothing when the window has no such property.
std::optional<std::vector<std::uint32_t>> property32(xcb_connection_t* c, xcb_window_t w, xcb_atom_t name) {
  if (name == XCB_ATOM_NONE) return std::nullopt;
  auto reply = owned(xcb_get_property_reply(c, xcb_get_property(c, 0, w, name, XCB_GET_PROPERTY_TYPE_ANY, 0, 64),
                                            nullptr));
  if (!reply || reply->type == XCB_ATOM_NONE) return std::nullopt;
  std::vector<std::uint32_t> items;
  if (reply->format == 32) {
    const auto* data = static_cast<const std::uint32_t*>(xcb_get_property_value(reply.get()));
    items.assign(data, data + xcb_get_property_value_length(reply.get()) / 4);
  }
  return items;
}

std::vector<xcb_window_t> children(xcb_connection_t* c, xcb_window_t w) {
  auto reply = owned(xcb_query_tree_reply(c, xcb_query_tree(c, w), nullptr));
  if (!reply) return {};
  const xcb_window_t* kids = xcb_query_tree_children(reply.get());
  return {kids, kids + xcb_query_tree_children_length(reply.get())};
}

bool is_client(xcb_connection_t* c, const Atoms& atoms, xcb_window_t w) {
  return property32(c, w, atoms.wm_state).has_value() || property32(c, w, atoms.pid).has_value();
}

}  // namespace

bool X11Windows::enumerate(const std::function<void(const TopWindow&)>& visit) {
  const char* display = std::getenv("DISPLAY");
  if (display == nullptr || *display == '\0') return true;
  Connection conn;
  if (!conn.ok()) return false;
  xcb_connection_t* c = conn.c;
  const Atoms atoms(c);
  for (auto screens = xcb_setup_roots_iterator(xcb_get_setup(c)); screens.rem; xcb_screen_next(&screens)) {
    for (xcb_window_t top : children(c, screens.data->root)) {
      // Under a reparenting window manager the client sits inside its frame.
      std::optional<xcb_window_t> client;
      if (is_client(c, atoms, top)) {
        client = top;
      } else {
        for (xcb_window_t inner : children(c, top)) {
          if (is_client(c, atoms, inner)) {
            client = inner;
            break;
          }
        }
      }
      if (!client) continue;
      const auto pid = property32(c, *client, atoms.pid);
      if (!pid || pid->empty()) continue;
      auto attributes =
          owned(xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, *client), nullptr));
      if (!attributes) continue;  // gone meanwhile
      const auto transient_for = property32(c, *client, XCB_ATOM_WM_TRANSIENT_FOR);
      TopWindow w;
      w.handle = *client;
      w.pid = pid->front();
      w.visible = attributes->map_state == XCB_MAP_STATE_VIEWABLE;
      w.has_owner = transient_for && !transient_for->empty() && transient_for->front() != XCB_WINDOW_NONE;
      visit(w);
    }
  }
  return !xcb_connection_has_error(c);
}

bool X11Windows::request_close(std::uint64_t handle) {
  const char* display = std::getenv("DISPLAY");
  if (display == nullptr || *display == '\0' || handle > UINT32_MAX) return false;
  Connection conn;
  if (!conn.ok()) return false;
  xcb_connection_t* c = conn.c;
  const Atoms atoms(c);
  const auto window = static_cast<xcb_window_t>(handle);
  const auto protocols = property32(c, window, atoms.protocols);
  if (!protocols || atoms.delete_window == XCB_ATOM_NONE) return false;
  bool takes_delete = false;
  for (std::uint32_t p : *protocols) takes_delete = takes_delete || p == atoms.delete_window;
  if (!takes_delete) return false;

  xcb_client_message_event_t event;
  std::memset(&event, 0, sizeof event);
  event.response_type = XCB_CLIENT_MESSAGE;
  event.format = 32;
  event.window = window;
  event.type = atoms.protocols;
  event.data.data32[0] = atoms.delete_window;
  event.data.data32[1] = XCB_CURRENT_TIME;
  const auto cookie =
      xcb_send_event_checked(c, 0, window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&event));
  auto error = owned(xcb_request_check(c, cookie));
  return error == nullptr;
}

}  // namespace tt::platform::linux_backend
