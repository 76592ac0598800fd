// Puts the web view's top-level navigations to the plug-ins' navigation hooks.
//
// The engine does not say which frame a navigation action is for. Navigations known to be
// top-level are judged before anything is sent: new-window requests, loads the shell issues
// itself, navigations that the main document reports from the shell's own script world
// (script navigations, form submissions, link clicks), and redirects that the engine marks as
// document loads. Every other one is judged when the main frame's main resource answers (the
// one point where the engine tells the frames apart), or, when no answer ever comes, at the
// main-frame load's failure.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/shell/handoff.h"
#include "platform/shell/shell.h"

namespace plovix::shell {

// Parses `address` and asks each hook in order; the first false refuses. An address that
// does not parse is allowed without asking, and so is every address when no hook refuses.
bool ask_navigation_hooks(const std::vector<NavigationHook>& hooks, WebviewOps& webview,
                          std::string_view address);

class NavigationGate {
 public:
  explicit NavigationGate(std::vector<NavigationHook> hooks) : hooks_(std::move(hooks)) {}

  // target=_blank or window.open: where the address goes (see new_window_disposition).
  NewWindowDisposition on_new_window(WebviewOps& webview, std::string_view address);
  // Whether the hooks would keep `address` in the window, asked without acting on it: a
  // refused address is not handed to the browser.
  bool would_allow(WebviewOps& webview, std::string_view address) const;
  // Notes that a top-level navigation to `address` is about to be asked for.
  void expect_top_level(std::string address);
  // A navigation action of unknown frame; false cancels it before its request is sent.
  bool on_navigation_action(WebviewOps& webview, std::string_view address);
  // A navigation action the engine says is the main frame's (a redirect of a document load);
  // false cancels it before its request is sent.
  bool on_top_level_action(WebviewOps& webview, std::string_view address);
  // A redirect whose frame the engine does not tell (its target is plain http, so no
  // Sec-Fetch header says). One the hooks would refuse is cancelled before its request, without
  // a hand-off; if it was the main frame's, the main load's failure that follows hands it on.
  bool on_unknown_redirect(WebviewOps& webview, std::string_view address);
  // The main frame's main resource has answered; false cancels the navigation.
  bool on_main_response(WebviewOps& webview, std::string_view address);
  // A main-frame load failed; true when the engine should show its error page.
  bool on_main_load_failed(WebviewOps& webview, std::string_view address,
                           bool interrupted_by_policy);
  // Credentials asked for by `host` were refused and its load cancelled.
  void note_cancelled_credentials(std::string host) { credentials_refused_ = std::move(host); }
  // Whether a main-frame load of `address` that ended as cancelled was cancelled that way: it
  // is then judged like a load that never had an answer.
  bool cancelled_for_credentials(std::string_view address);
  // A new main-frame load has begun.
  void on_main_load_started();
  // The main frame shows a new document: earlier notes are stale.
  void on_main_document_committed() {
    expected_.clear();
    credentials_refused_.reset();
  }

 private:
  // Asks the hooks; an allowed address is not asked again at its answer.
  bool approve(WebviewOps& webview, std::string_view address);

  std::vector<NavigationHook> hooks_;
  std::optional<std::string> approved_;  // a new-window address already let through
  std::optional<std::string> decided_;   // the address judged for the current load
  std::optional<std::string> refused_;   // refused before its request, by the engine's word
  std::vector<std::string> expected_;    // top-level navigations announced, not yet seen
  std::optional<std::string> held_redirect_;  // refused silently, handed on if the main frame's
  std::optional<std::string> credentials_refused_;  // host whose credential request was cancelled
};

}  // namespace plovix::shell
