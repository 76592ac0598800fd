/*
 * Writes the configured PNG under the user's cache dir as
 * identifier/icons/hicolor/NxN/apps/identifier.png. It then adds that icons folder to the
 * display's icon theme search path and names the identifier as the default window icon. Any
 * failure returns quietly and leaves earlier steps as they are.
 */
#include "platform/shell/icon_cache.h"

#include <string>

#include <gtk/gtk.h>

#include "platform/shell/gobject_ptr.h"

namespace plovix::shell {

void install_default_window_icon(const config::ApplicationContext& context) {
  if (!context.default_window_icon || context.default_window_icon->png.empty()) return;
  const auto& icon = *context.default_window_icon;
  // A width of zero or less falls back to 32; the height is never consulted.
  const int size = icon.width > 0 ? icon.width : 32;
  GCharPtr base(g_build_filename(g_get_user_cache_dir(), context.identifier.c_str(), "icons",
                                 nullptr));
  const std::string size_dir = std::to_string(size) + "x" + std::to_string(size);
  GCharPtr dir(g_build_filename(base.get(), "hicolor", size_dir.c_str(), "apps", nullptr));
  // Mode 0700 keeps the new folders private to the user.
  if (g_mkdir_with_parents(dir.get(), 0700) != 0) return;
  const std::string file_name = context.identifier + ".png";
  GCharPtr file(g_build_filename(dir.get(), file_name.c_str(), nullptr));
  if (!g_file_set_contents(file.get(), reinterpret_cast<const gchar*>(icon.png.data()),
                           static_cast<gssize>(icon.png.size()), nullptr)) {
    return;
  }
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr) return;
  // The search path is the icons folder, not hicolor, because the theme looks for the hicolor tree
  // inside it.
  gtk_icon_theme_add_search_path(gtk_icon_theme_get_for_display(display), base.get());
  gtk_window_set_default_icon_name(context.identifier.c_str());
}

}  // namespace plovix::shell
