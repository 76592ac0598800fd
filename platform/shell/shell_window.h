// One window of the GTK backend: its GTK window, its web view and what judges its navigations.
#pragma once

#include <memory>
#include <string>

#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include "platform/shell/gtk_webview.h"
#include "platform/shell/navigation_gate.h"

namespace plovix::shell {

struct ShellWindow {
  std::string label;
  GtkWindow* window = nullptr;  // borrowed; null once destroyed
  WebKitWebView* view = nullptr;  // borrowed; null once destroyed
  std::shared_ptr<GtkWebview> ops;
  std::unique_ptr<NavigationGate> gate;
};

}  // namespace plovix::shell
