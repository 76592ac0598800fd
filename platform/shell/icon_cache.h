// The default window icon, written where GTK 4's icon theme finds it by name.
#pragma once

#include "config/app_context.h"

namespace plovix::shell {

// Writes the record's default window icon into a private hicolor tree in the user's cache,
// under the application identifier, and makes it every window's default icon. Does nothing
// when the record has no icon, there is no display, or the file cannot be written: windows
// then keep the theme's default.
void install_default_window_icon(const config::ApplicationContext& context);

}  // namespace plovix::shell
