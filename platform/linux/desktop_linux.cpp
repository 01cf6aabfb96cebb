#include <gtk/gtk.h>

#include <algorithm>
#include <cstdlib>
#include <future>
#include <mutex>
#include <string>

#include "desktop_linux.hpp"

namespace tt::platform::linux_backend {
namespace {

bool display_available() {
  const char* x = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  return (x != nullptr && *x != '\0') || (wayland != nullptr && *wayland != '\0');
}

struct Request {
  std::string text;
  std::string caption;
  std::uint32_t style;
  std::promise<int> answer;
};

// The work area of the monitor the box will be centred on: the one under the pointer,
// else the primary one, else the first.
GdkRectangle box_work_area() {
  GdkRectangle area{0, 0, 800, 600};
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr) return area;
  GdkMonitor* monitor = nullptr;
  if (GdkSeat* seat = gdk_display_get_default_seat(display)) {
    if (GdkDevice* pointer = gdk_seat_get_pointer(seat)) {
      gint x = 0, y = 0;
      gdk_device_get_position(pointer, nullptr, &x, &y);
      monitor = gdk_display_get_monitor_at_point(display, x, y);
    }
  }
  if (monitor == nullptr) monitor = gdk_display_get_primary_monitor(display);
  if (monitor == nullptr) monitor = gdk_display_get_monitor(display, 0);
  if (monitor != nullptr) gdk_monitor_get_workarea(monitor, &area);
  return area;
}

// The text of a box, kept readable whatever it holds: a text from elsewhere (a site's
// name for a startup entry, a program's name) may be one word of thousands of
// characters or thousands of lines. Long words break between characters, lines wrap at
// a readable width, and what does not fit in half the screen's height scrolls, so the
// box stays on the screen with its buttons.
GtkWidget* box_text(const std::string& text) {
  const GdkRectangle area = box_work_area();
  GtkWidget* label = gtk_label_new(text.c_str());
  gtk_label_set_line_wrap(GTK_LABEL(label), TRUE);
  gtk_label_set_line_wrap_mode(GTK_LABEL(label), PANGO_WRAP_WORD_CHAR);
  gtk_label_set_max_width_chars(GTK_LABEL(label), 60);
  gtk_label_set_xalign(GTK_LABEL(label), 0);
  // A scroller is never shorter than its scroll bar: a line or two sits in its middle.
  gtk_label_set_yalign(GTK_LABEL(label), 0.5);
  GtkWidget* scroller = gtk_scrolled_window_new(nullptr, nullptr);
  gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scroller), GTK_POLICY_NEVER, GTK_POLICY_AUTOMATIC);
  // A scroll bar in view says there is more to read before answering.
  gtk_scrolled_window_set_overlay_scrolling(GTK_SCROLLED_WINDOW(scroller), FALSE);
  gtk_scrolled_window_set_propagate_natural_width(GTK_SCROLLED_WINDOW(scroller), TRUE);
  gtk_scrolled_window_set_propagate_natural_height(GTK_SCROLLED_WINDOW(scroller), TRUE);
  gtk_scrolled_window_set_max_content_width(GTK_SCROLLED_WINDOW(scroller), std::max(area.width * 2 / 3, 1));
  gtk_scrolled_window_set_max_content_height(GTK_SCROLLED_WINDOW(scroller), std::max(area.height / 2, 1));
  gtk_container_add(GTK_CONTAINER(scroller), label);
  gtk_widget_show_all(scroller);
  return scroller;
}

int run_dialog(const Request& r) {
  static std::once_flag init;
  static bool gtk_ready = false;
  // Only reached on the thread that owns the main context: the program's GTK main
  // loop, or (before any loop runs) the caller itself.
  std::call_once(init, [] { gtk_ready = gtk_init_check(nullptr, nullptr); });
  if (!gtk_ready) return box::failed;
  const GtkMessageType type = (r.style & box::icon_warning) ? GTK_MESSAGE_WARNING : GTK_MESSAGE_INFO;
  const GtkButtonsType buttons = (r.style & box::yes_no) ? GTK_BUTTONS_YES_NO : GTK_BUTTONS_OK;
  GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, type, buttons, "%s", "");
  // The box's own labels neither break long words nor scroll: they stay hidden, and
  // the text goes in below them.
  GtkWidget* message_area = gtk_message_dialog_get_message_area(GTK_MESSAGE_DIALOG(dialog));
  gtk_container_foreach(
      GTK_CONTAINER(message_area), +[](GtkWidget* child, gpointer) { gtk_widget_hide(child); }, nullptr);
  gtk_box_pack_start(GTK_BOX(message_area), box_text(r.text), TRUE, TRUE, 0);
  gtk_window_set_title(GTK_WINDOW(dialog), r.caption.c_str());
  if (r.style & box::topmost) gtk_window_set_keep_above(GTK_WINDOW(dialog), TRUE);
  gtk_window_set_position(GTK_WINDOW(dialog), GTK_WIN_POS_CENTER);
  const gint response = gtk_dialog_run(GTK_DIALOG(dialog));
  gtk_widget_destroy(dialog);
  switch (response) {
    case GTK_RESPONSE_YES: return box::yes;
    case GTK_RESPONSE_OK: return 1;  // IDOK
    default: return box::no;  // No, or the box was closed
  }
}

gboolean on_main_context(gpointer data) {
  auto* r = static_cast<Request*>(data);
  r->answer.set_value(run_dialog(*r));
  return G_SOURCE_REMOVE;
}

}  // namespace

int GtkMessageBoxes::show(std::string_view text, std::string_view caption, std::uint32_t style) {
  if (!display_available()) return box::failed;
  Request request{std::string(text), std::string(caption), style, {}};
  std::future<int> answer = request.answer.get_future();
  // GTK belongs to one thread: hand the box to the main context's owner (or run it
  // here when nobody runs that context) and wait for the answer.
  g_main_context_invoke(nullptr, on_main_context, &request);
  return answer.get();
}

}  // namespace tt::platform::linux_backend
