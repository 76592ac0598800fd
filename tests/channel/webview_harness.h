// A GTK window with a WebKitWebView wired to a CommandChannel the way the shell wires it: the
// own scheme serves test pages and command calls, plug-in scripts are added at document start.
#pragma once

#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <chrono>
#include <map>
#include <string>
#include <thread>

#include "platform/shell/channel.h"

namespace plovix::shell::testing {

// Runs the default main context until `done` or `seconds` have passed.
template <class Pred>
bool spin_until(Pred done, int seconds = 10) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (!done() && std::chrono::steady_clock::now() < deadline) {
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return done();
}

// Registers the own scheme on the default web context; once, before the first view.
void install_test_scheme();

class WebviewHarness {
 public:
  WebviewHarness(CommandChannel& channel, const std::vector<Plugin>& plugins,
                 std::string window_label = "main");
  ~WebviewHarness();
  WebviewHarness(const WebviewHarness&) = delete;
  WebviewHarness& operator=(const WebviewHarness&) = delete;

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
