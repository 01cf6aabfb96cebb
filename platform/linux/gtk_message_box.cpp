#include <gtk/gtk.h>

#include <cstdlib>
#include <future>
#include <mutex>
#include <string>

#include "linux_system.hpp"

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

int run_dialog(const Request& r) {
  static std::once_flag init;
  static bool gtk_ready = false;
  // Only reached on the thread that owns the main context: the program's GTK main
  // loop, or (before any loop runs) the caller itself.
  std::call_once(init, [] { gtk_ready = gtk_init_check(nullptr, nullptr); });
  if (!gtk_ready) return box::failed;
  const GtkMessageType type = (r.style & box::icon_warning) ? GTK_MESSAGE_WARNING : GTK_MESSAGE_INFO;
  const GtkButtonsType buttons = (r.style & box::yes_no) ? GTK_BUTTONS_YES_NO : GTK_BUTTONS_OK;
  GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, type, buttons, "%s", r.text.c_str());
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
