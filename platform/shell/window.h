// Creating a window of the GTK backend from its configuration.
#pragma once

#include <memory>
#include <vector>

#include <gtk/gtk.h>

#include "config/app_context.h"
#include "platform/shell/channel.h"
#include "platform/shell/main_thread.h"
#include "platform/shell/shell.h"
#include "platform/shell/shell_window.h"

namespace plovix::shell {

// What a new window is wired to; everything here outlives the window.
struct WindowServices {
  GtkApplication* application;
  AppOps& app;
  MainThread main_thread;
  CommandChannel& channel;
  const std::vector<Plugin>& plugins;
};

// Builds the GTK window and its web view with the page scripts, the command channel and the
// policy handlers, not yet loaded nor shown. On the main thread.
std::unique_ptr<ShellWindow> create_shell_window(const WindowServices& services,
                                                 const config::WindowConfig& config);

// Starts the first load (announced to the gate like every load the shell issues) and shows
// the window as configured.
void start_shell_window(ShellWindow& window, const config::WindowConfig& config);

}  // namespace plovix::shell
