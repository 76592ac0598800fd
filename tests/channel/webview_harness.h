// A GTK window with a WebKitWebView wired to a CommandChannel the way the shell wires it: the
// own scheme serves test pages and command calls, and the plug-in scripts are installed by the
// shell's own function, after the channel's page bridge.
#pragma once

#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <map>
#include <string>

#include "platform/shell/channel.h"
#include "tests/channel/main_loop.h"

namespace plovix::shell::testing {

// Registers the own scheme on the default web context; once, before the first view.
void install_test_scheme();

class WebviewHarness {
 public:
  WebviewHarness(CommandChannel& channel, const std::vector<Plugin>& plugins,
                 std::string window_label = "main");
  ~WebviewHarness();
  WebviewHarness(const WebviewHarness&) = delete;
  WebviewHarness& operator=(const WebviewHarness&) = delete;

  // Serves `html` at plovix://localhost<path>, for frames of the pages loaded next.
  void serve_local(const std::string& path, const std::string& html);
  // Serves `html` at plovix://localhost<path> and loads it.
  bool load_local(const std::string& path, const std::string& html);
  // Loads `html` as a document of the remote address `base`.
  bool load_remote(const std::string& html, const std::string& base);
  // Runs `body` as an async function in the page; its JSON value or the error text.
  Result<nlohmann::json> run(const std::string& body);

  WebKitWebView* view() const { return view_; }

 private:
  bool wait_loaded();

  CommandChannel& channel_;
  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  bool loaded_ = false;
};

}  // namespace plovix::shell::testing
