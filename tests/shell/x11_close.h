// Closing a top-level window the way a window manager does (WM_DELETE_WINDOW).
#pragma once

#include <string>

// False when no window with exactly this title exists on the display.
bool close_window(const std::string& title);

// Width of the first image in the window's _NET_WM_ICON, or 0 when it has none.
long window_icon_width(const std::string& title);
