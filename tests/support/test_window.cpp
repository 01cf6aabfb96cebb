// A small windowed program for the tests that list and close programs. It shows one
// top-level window, writes "ready" and a line break to standard output once the window
// is shown, and then waits. Its one argument says how it behaves:
//   closes   ends when its window is asked to close
//   ignores  keeps running when asked to close (as a program asking to save would)
//   hidden   its only window is never shown
//   owned    its only shown window is owned by a hidden one (a tool window or dialog)
// It ends on its own after two minutes, so a test that fails never leaves it behind.

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#include <xcb/xcb.h>
#endif

namespace {

constexpr auto kLifetime = std::chrono::minutes(2);

void ready() {
  std::fputs("ready\n", stdout);
  std::fflush(stdout);
}

#ifdef _WIN32

bool g_closes = true;

LRESULT CALLBACK window_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_CLOSE) {
    if (g_closes) ::PostQuitMessage(0);
    return 0;
  }
  return ::DefWindowProcW(hwnd, msg, wp, lp);
}

int run(std::string_view mode) {
  g_closes = mode == "closes";
  WNDCLASSW wc{};
  wc.lpfnWndProc = window_proc;
  wc.hInstance = ::GetModuleHandleW(nullptr);
  wc.lpszClassName = L"TtTestWindow";
  ::RegisterClassW(&wc);
  HWND owner = nullptr;
  if (mode == "owned") {
    owner = ::CreateWindowExW(0, wc.lpszClassName, L"owner", WS_OVERLAPPEDWINDOW, 0, 0, 100, 100, nullptr, nullptr,
                              wc.hInstance, nullptr);
  }
  HWND hwnd = ::CreateWindowExW(0, wc.lpszClassName, L"test window", WS_OVERLAPPEDWINDOW, 0, 0, 200, 100, owner,
                                nullptr, wc.hInstance, nullptr);
  if (hwnd == nullptr) return 2;
  if (mode != "hidden") ::ShowWindow(hwnd, SW_SHOWNOACTIVATE);
  ready();
  ::SetTimer(nullptr, 0, static_cast<UINT>(std::chrono::milliseconds(kLifetime).count()), nullptr);
  MSG msg;
  while (::GetMessageW(&msg, nullptr, 0, 0) > 0) {
    if (msg.message == WM_TIMER && msg.hwnd == nullptr) break;
    ::DispatchMessageW(&msg);
  }
  return 0;
}

#else

xcb_atom_t intern(xcb_connection_t* c, const char* name) {
  xcb_intern_atom_reply_t* r =
      xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr);
  const xcb_atom_t atom = r ? r->atom : xcb_atom_t{XCB_ATOM_NONE};
  std::free(r);
  return atom;
}

xcb_window_t make_window(xcb_connection_t* c, xcb_screen_t* screen, xcb_atom_t pid_atom, xcb_atom_t protocols,
                         xcb_atom_t delete_window) {
  const xcb_window_t w = xcb_generate_id(c);
  xcb_create_window(c, XCB_COPY_FROM_PARENT, w, screen->root, 0, 0, 200, 100, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                    screen->root_visual, 0, nullptr);
  const std::uint32_t pid = static_cast<std::uint32_t>(::getpid());
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, pid_atom, XCB_ATOM_CARDINAL, 32, 1, &pid);
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, protocols, XCB_ATOM_ATOM, 32, 1, &delete_window);
  return w;
}

int run(std::string_view mode) {
  xcb_connection_t* c = xcb_connect(nullptr, nullptr);
  if (xcb_connection_has_error(c)) return 2;
  xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
  const xcb_atom_t pid_atom = intern(c, "_NET_WM_PID");
  const xcb_atom_t protocols = intern(c, "WM_PROTOCOLS");
  const xcb_atom_t delete_window = intern(c, "WM_DELETE_WINDOW");
  const xcb_window_t w = make_window(c, screen, pid_atom, protocols, delete_window);
  if (mode == "owned") {
    const xcb_window_t owner = make_window(c, screen, pid_atom, protocols, delete_window);
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, XCB_ATOM_WM_TRANSIENT_FOR, XCB_ATOM_WINDOW, 32, 1, &owner);
  }
  if (mode != "hidden") xcb_map_window(c, w);
  // A round trip, so the window exists and is mapped before the test looks.
  std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
  ready();
  const auto end = std::chrono::steady_clock::now() + kLifetime;
  while (std::chrono::steady_clock::now() < end) {
    while (xcb_generic_event_t* e = xcb_poll_for_event(c)) {
      const bool close = (e->response_type & 0x7f) == XCB_CLIENT_MESSAGE &&
                         reinterpret_cast<xcb_client_message_event_t*>(e)->data.data32[0] == delete_window;
      std::free(e);
      if (close && mode == "closes") {
        xcb_disconnect(c);
        return 0;
      }
    }
    if (xcb_connection_has_error(c)) return 3;
    ::usleep(20'000);
  }
  xcb_disconnect(c);
  return 0;
}

#endif

}  // namespace

int main(int argc, char** argv) {
  const std::string_view mode = argc > 1 ? argv[1] : "closes";
  if (mode != "closes" && mode != "ignores" && mode != "hidden" && mode != "owned") {
    std::fputs("usage: tt_test_window closes|ignores|hidden|owned\n", stderr);
    return 64;
  }
  return run(mode);
}
