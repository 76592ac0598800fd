// Real input under the test's X server: xdotool's keys and clicks through XTEST, aimed at
// screen positions and at the window that has the keyboard focus.
//
// No window is named to xdotool. Its search walks every window on the display and dies with
// BadWindow when another client destroys one meanwhile (the 1x1 leader window of each WebKit
// web process goes when that process exits, seconds after its view). Its keys to a named
// window go by XSendEvent once that window has lost the focus, which fails as soon as a
// dialog closed on the key press has gone.
#pragma once

#include <gdk/x11/gdkx.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tests/channel/main_loop.h"

namespace plovix::shell::testing {

// The toplevel GTK window titled `title`, or null.
inline GtkWindow* toplevel_titled(const std::string& title) {
  GListModel* toplevels = gtk_window_get_toplevels();
  for (guint i = 0; i < g_list_model_get_n_items(toplevels); ++i) {
    auto* window = static_cast<GtkWindow*>(g_list_model_get_item(toplevels, i));
    g_object_unref(window);  // the list keeps its own reference
    const char* t = gtk_window_get_title(window);
    if (t != nullptr && title == t) return window;
  }
  return nullptr;
}

// Until `window` holds the keyboard focus: then keys typed go to it.
inline bool wait_until_active(GtkWindow* window) {
  return spin_until([window] { return gtk_window_is_active(window); });
}

// Runs xdotool with `args` and returns once it has exited; whether it succeeded.
inline bool run_xdotool(std::vector<std::string> args) {
  args.insert(args.begin(), {"timeout", "60", "xdotool"});
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  GPid pid = 0;
  GError* error = nullptr;
  if (!g_spawn_async(nullptr, argv.data(), nullptr,
                     GSpawnFlags(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD), nullptr, nullptr,
                     &pid, &error)) {
    ADD_FAILURE() << "xdotool: " << error->message;
    g_error_free(error);
    return false;
  }
  struct Exit {
    bool done = false;
    int status = -1;
  } exit;
  g_child_watch_add(
      pid,
      [](GPid child, int status, gpointer data) {
        auto* out = static_cast<Exit*>(data);
        out->done = true;
        out->status = status;
        g_spawn_close_pid(child);
      },
      &exit);
  // timeout(1) ends xdotool within the wait bound, so the watch fires before it.
  spin_until([&] { return exit.done; });
  return exit.done && g_spawn_check_wait_status(exit.status, nullptr);
}

// Types `keys` into the window that has the keyboard focus.
inline bool type_keys(const std::vector<std::string>& keys) {
  std::vector<std::string> args{"key"};
  args.insert(args.end(), keys.begin(), keys.end());
  return run_xdotool(std::move(args));
}

struct ScreenRect {
  int x = 0, y = 0, width = 0, height = 0;
  bool contains(int px, int py) const {
    return px >= x && px < x + width && py >= y && py < y + height;
  }
  std::pair<int, int> center() const { return {x + width / 2, y + height / 2}; }
};

// Where `widget` is on the screen; nothing while it is not shown.
inline std::optional<ScreenRect> screen_rect(GtkWidget* widget) {
  GtkNative* native = gtk_widget_get_native(widget);
  GdkSurface* surface = native != nullptr ? gtk_native_get_surface(native) : nullptr;
  if (surface == nullptr || !GDK_IS_X11_SURFACE(surface) || !gtk_widget_get_mapped(widget))
    return std::nullopt;
  Display* display = gdk_x11_display_get_xdisplay(gdk_surface_get_display(surface));
  int surface_x = 0, surface_y = 0;
  Window child = 0;
  if (!XTranslateCoordinates(display, gdk_x11_surface_get_xid(surface), DefaultRootWindow(display),
                             0, 0, &surface_x, &surface_y, &child))
    return std::nullopt;
  graphene_rect_t bounds;
  if (!gtk_widget_compute_bounds(widget, GTK_WIDGET(native), &bounds)) return std::nullopt;
  double offset_x = 0, offset_y = 0;  // from the surface to the native widget
  gtk_native_get_surface_transform(native, &offset_x, &offset_y);
  return ScreenRect{surface_x + static_cast<int>(offset_x + bounds.origin.x),
                    surface_y + static_cast<int>(offset_y + bounds.origin.y),
                    static_cast<int>(bounds.size.width), static_cast<int>(bounds.size.height)};
}

// A point of `target` that `cover` does not hide, a few pixels in from the edges of both.
inline std::optional<std::pair<int, int>> point_clear_of(const ScreenRect& target,
                                                         const ScreenRect& cover) {
  constexpr int inset = 12;
  const ScreenRect around{cover.x - inset, cover.y - inset, cover.width + 2 * inset,
                          cover.height + 2 * inset};
  const int xs[] = {target.x + target.width - inset, target.x + inset,
                    target.x + target.width / 2};
  const int ys[] = {target.y + target.height - inset, target.y + inset,
                    target.y + target.height / 2};
  for (int y : ys) {
    for (int x : xs) {
      if (!around.contains(x, y)) return std::pair{x, y};
    }
  }
  return std::nullopt;
}

// Moves the pointer to the screen point and presses and releases `button` there.
inline bool click_at(std::pair<int, int> point, int button = 1) {
  return run_xdotool({"mousemove", std::to_string(point.first), std::to_string(point.second),
                      "click", std::to_string(button)});
}

// The first button of `root` labelled `label`, or null.
inline GtkWidget* button_labelled(GtkWidget* root, const std::string& label) {
  if (GTK_IS_BUTTON(root)) {
    const char* text = gtk_button_get_label(GTK_BUTTON(root));
    if (text != nullptr && label == text) return root;
  }
  for (GtkWidget* child = gtk_widget_get_first_child(root); child != nullptr;
       child = gtk_widget_get_next_sibling(child)) {
    if (GtkWidget* found = button_labelled(child, label)) return found;
  }
  return nullptr;
}

}  // namespace plovix::shell::testing
