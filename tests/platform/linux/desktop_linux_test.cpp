// The Yes/No box of the Linux backend on a virtual display: what each way of answering
// it gives, and that whatever text it is handed, the box stays on the screen with its
// text from the start and both of its buttons in view.

#include <gtk/gtk.h>
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <ostream>
#include <string>

#include "desktop_linux.hpp"
#include "tt/platform/desktop.hpp"

namespace tt::platform::linux_backend {
namespace {

using namespace std::string_literals;

constexpr std::uint32_t kConsentStyle = box::yes_no | box::icon_warning | box::set_foreground | box::topmost;

struct Rect {
  int x = 0, y = 0, width = 0, height = 0;
  bool contains(const Rect& inner) const {
    return inner.width > 0 && inner.height > 0 && inner.x >= x && inner.y >= y &&
           inner.x + inner.width <= x + width && inner.y + inner.height <= y + height;
  }
};
void PrintTo(const Rect& r, std::ostream* out) { *out << r.width << "x" << r.height << "+" << r.x << "+" << r.y; }

// Where a widget lies on the screen.
Rect on_screen(GtkWidget* widget) {
  GtkAllocation allocation;
  gtk_widget_get_allocation(widget, &allocation);
  gint x = 0, y = 0;
  gdk_window_get_origin(gtk_widget_get_window(widget), &x, &y);
  if (gtk_widget_get_has_window(widget)) return {x, y, allocation.width, allocation.height};
  return {x + allocation.x, y + allocation.y, allocation.width, allocation.height};
}

GtkWidget* find_label(GtkWidget* widget, const std::string& text) {
  if (GTK_IS_LABEL(widget) && gtk_widget_get_mapped(widget) && text == gtk_label_get_text(GTK_LABEL(widget))) {
    return widget;
  }
  if (!GTK_IS_CONTAINER(widget)) return nullptr;
  GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
  GtkWidget* found = nullptr;
  for (GList* child = children; child != nullptr && found == nullptr; child = child->next) {
    found = find_label(GTK_WIDGET(child->data), text);
  }
  g_list_free(children);
  return found;
}

// What the box looked like once it was on the screen.
struct Seen {
  Rect screen, box, yes, no, text;
  bool text_whole = false;     // the whole text is in the box, in one label
  bool text_from_start = false;  // scrolled to its first line
};

// Waits on the box's own event loop for it to settle on the screen, looks at it, then
// answers it with `answer`.
class BoxWatcher {
 public:
  BoxWatcher(std::string text, std::function<void(GtkDialog*)> answer)
      : text_(std::move(text)), answer_(std::move(answer)) {
    g_timeout_add(50, &BoxWatcher::tick, this);
  }
  const std::optional<Seen>& seen() const { return seen_; }

 private:
  static gboolean tick(gpointer data) { return static_cast<BoxWatcher*>(data)->look() ? G_SOURCE_REMOVE : G_SOURCE_CONTINUE; }

  static GtkDialog* the_box() {
    GList* windows = gtk_window_list_toplevels();
    GtkDialog* found = nullptr;
    for (GList* w = windows; w != nullptr; w = w->next) {
      if (GTK_IS_DIALOG(w->data)) found = GTK_DIALOG(w->data);
    }
    g_list_free(windows);
    return found;
  }

  bool look() {
    GtkDialog* dialog = the_box();
    if (++ticks_ > 200) {  // ten seconds
      ADD_FAILURE() << "the box never settled on the screen";
      if (dialog != nullptr) gtk_dialog_response(dialog, GTK_RESPONSE_NO);
      return true;
    }
    if (dialog == nullptr || !gtk_widget_get_mapped(GTK_WIDGET(dialog))) return false;
    // The size is settled once it stays the same for a few looks.
    const Rect box = frame(dialog);
    if (box.width != last_.width || box.height != last_.height) {
      last_ = box;
      steady_ = 0;
      return false;
    }
    if (++steady_ < 4) return false;

    Seen seen;
    GdkDisplay* display = gdk_display_get_default();
    GdkRectangle monitor;
    gdk_monitor_get_geometry(gdk_display_get_monitor_at_window(display, gtk_widget_get_window(GTK_WIDGET(dialog))),
                             &monitor);
    seen.screen = {monitor.x, monitor.y, monitor.width, monitor.height};
    seen.box = box;
    seen.yes = on_screen(gtk_dialog_get_widget_for_response(dialog, GTK_RESPONSE_YES));
    seen.no = on_screen(gtk_dialog_get_widget_for_response(dialog, GTK_RESPONSE_NO));
    if (GtkWidget* label = find_label(GTK_WIDGET(dialog), text_)) {
      seen.text_whole = true;
      // The text's visible part: its scrolled window when it has one.
      GtkWidget* scroller = gtk_widget_get_ancestor(label, GTK_TYPE_SCROLLED_WINDOW);
      seen.text = on_screen(scroller != nullptr ? scroller : label);
      seen.text_from_start =
          scroller == nullptr ||
          gtk_adjustment_get_value(gtk_scrolled_window_get_vadjustment(GTK_SCROLLED_WINDOW(scroller))) == 0;
    }
    seen_ = seen;
    answer_(dialog);
    return true;
  }

  static Rect frame(GtkDialog* dialog) {
    GdkRectangle extents;
    gdk_window_get_frame_extents(gtk_widget_get_window(GTK_WIDGET(dialog)), &extents);
    return {extents.x, extents.y, extents.width, extents.height};
  }

  std::string text_;
  std::function<void(GtkDialog*)> answer_;
  std::optional<Seen> seen_;
  Rect last_;
  int steady_ = 0, ticks_ = 0;
};

void press(GtkDialog* dialog, GtkResponseType response) {
  gtk_button_clicked(GTK_BUTTON(gtk_dialog_get_widget_for_response(dialog, response)));
}

std::string lines(int count) {
  std::string out = "Tarnvik Rereva wants to close these programs:\n";
  for (int i = 0; i < count; ++i) out += "- program" + std::to_string(i) + ".exe\n";
  return out;
}

TEST(GtkMessageBoxes, AnyTextLeavesTheBoxOnTheScreenWithItsTextAndBothButtons) {
  if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "needs a display (run under xvfb-run)";
  const std::string long_name(8000, 'W');
  struct Case {
    std::string_view name;
    std::string text;
    std::function<void(GtkDialog*)> answer;
    int expected;
    bool compact;  // a short text gives a small box
  };
  const Case cases[] = {
      {"an 8,000-character name, Yes",
       "https://site.example wants to turn off the startup entry " + long_name + ".\n\nContinue?",
       [](GtkDialog* d) { press(d, GTK_RESPONSE_YES); }, box::yes, false},
      {"a thousand lines, No", lines(1000), [](GtkDialog* d) { press(d, GTK_RESPONSE_NO); }, box::no, false},
      {"a short question, closed", "Pair https://site.example with this PC?",
       [](GtkDialog* d) { gtk_window_close(GTK_WINDOW(d)); }, box::no, true},
  };
  GtkMessageBoxes boxes;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    BoxWatcher watcher(c.text, c.answer);
    EXPECT_EQ(boxes.show(c.text, "Tarnvik Rereva", kConsentStyle), c.expected);
    ASSERT_TRUE(watcher.seen());
    const Seen& seen = *watcher.seen();
    EXPECT_TRUE(seen.screen.contains(seen.box)) << ::testing::PrintToString(seen.box) << " on "
                                                << ::testing::PrintToString(seen.screen);
    EXPECT_TRUE(seen.box.contains(seen.yes)) << "Yes at " << ::testing::PrintToString(seen.yes);
    EXPECT_TRUE(seen.box.contains(seen.no)) << "No at " << ::testing::PrintToString(seen.no);
    EXPECT_TRUE(seen.text_whole) << "the text is not shown whole";
    EXPECT_TRUE(seen.box.contains(seen.text)) << "text at " << ::testing::PrintToString(seen.text);
    EXPECT_TRUE(seen.text_from_start);
    if (c.compact) {
      EXPECT_LT(seen.box.height, seen.screen.height / 4);
      EXPECT_LT(seen.box.width, seen.screen.width / 2);
    }
  }
}

}  // namespace
}  // namespace tt::platform::linux_backend
