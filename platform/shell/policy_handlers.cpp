/*
 * Connects a window's web view signals to its NavigationGate. Each WebKit event becomes a gate
 * call, and the gate's answer becomes an ignored decision, a load in place, a hand-off to the
 * system, or a suppressed error page. Every handler gets the ShellWindow as user data and reads
 * its gate, ops and view from it.
 */
#include "platform/shell/policy_handlers.h"

#include <string>
#include <string_view>
#include <utility>

#include "platform/shell/credentials.h"
#include "platform/shell/downloads.h"
#include "platform/shell/gobject_ptr.h"
#include "platform/shell/handoff.h"
#include "platform/shell/main_thread.h"
#include "platform/shell/page_scripts/page_scripts.h"
#include "platform/shell/webkit_helpers.h"

namespace plovix::shell {

namespace {

// Both names have to match between the handler registration and the injected report script; the
// named world keeps that script apart from the page's own world.
constexpr const char* shell_world = "plovix-shell";
constexpr const char* click_handler = "plovixTopLevelClick";

enum class RedirectDestination { unknown, main_frame, sub_frame };

// A redirected navigation's request already carries the engine's Sec-Fetch-Dest header, which
// page scripts and servers cannot set: "document" is a main-frame load. First requests have
// none yet, and neither do requests to addresses that are not potentially trustworthy.
RedirectDestination redirect_destination(WebKitNavigationAction* action,
                                         WebKitURIRequest* request) {
  // Example: a redirect carrying Sec-Fetch-Dest: iframe is sub_frame. A first request, or a
  // redirect with no such header, is unknown.
  if (!webkit_navigation_action_is_redirect(action)) return RedirectDestination::unknown;
  SoupMessageHeaders* headers = webkit_uri_request_get_http_headers(request);
  const char* destination =
      headers != nullptr ? soup_message_headers_get_one(headers, "Sec-Fetch-Dest") : nullptr;
  if (destination == nullptr) return RedirectDestination::unknown;
  return std::string_view(destination) == "document" ? RedirectDestination::main_frame
                                                      : RedirectDestination::sub_frame;
}

// The address of a navigation action's request; null when the engine gives none.
const char* action_address(WebKitNavigationAction* action) {
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  return request != nullptr ? webkit_uri_request_get_uri(request) : nullptr;
}

// The program has one window per label: an allowed new window (target=_blank, window.open())
// loads in the view that asked for it. A request without an address opens nothing.
void open_new_window_in_place(ShellWindow& window, const char* address) {
  if (address == nullptr) return;
  std::string uri(address);
  switch (window.gate->on_new_window(*window.ops, uri)) {
    case NewWindowDisposition::drop:
      return;
    case NewWindowDisposition::drop_reported:
      report_dropped(uri);
      return;
    case NewWindowDisposition::open_with_system:
      open_with_system_or_report(window.ops->app().url_opener(), uri);
      return;
    case NewWindowDisposition::load_in_place:
      break;
  }
  // The load is posted to run after this signal handler returns. The view pointer is compared at
  // that point because on_view_destroyed clears window.view, so the load is skipped when the view
  // has gone in the meantime.
  WebKitWebView* view = window.view;
  MainThread::post([&window, view, uri = std::move(uri)] {
    if (window.view == view) webkit_web_view_load_uri(view, uri.c_str());
  });
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer data) {
  auto& window = *static_cast<ShellWindow*>(data);
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    auto* action = webkit_navigation_policy_decision_get_navigation_action(
        WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    // The request is always ignored, so the engine makes no second view of its own; the gate then
    // decides what happens to the address.
    webkit_policy_decision_ignore(decision);
    open_new_window_in_place(window, action_address(action));
    return TRUE;
  }
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    auto* action = webkit_navigation_policy_decision_get_navigation_action(
        WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    WebKitURIRequest* request = webkit_navigation_action_get_request(action);
    const char* uri = webkit_uri_request_get_uri(request);
    const std::string_view address = uri != nullptr ? uri : "";
    bool allowed = true;
    switch (redirect_destination(action, request)) {
      case RedirectDestination::main_frame:
        allowed = window.gate->on_top_level_action(*window.ops, address);
        break;
      case RedirectDestination::sub_frame:
        break;  // a frame's own redirect loads in place
      case RedirectDestination::unknown:
        // A redirect without a known destination goes through the silent check. A first request is
        // matched against the reported top-level navigations.
        allowed = webkit_navigation_action_is_redirect(action)
                      ? window.gate->on_unknown_redirect(*window.ops, address)
                      : window.gate->on_navigation_action(*window.ops, address);
        break;
    }
    if (!allowed) {
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    return FALSE;
  }
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
    auto* response_decision = WEBKIT_RESPONSE_POLICY_DECISION(decision);
    // Only the main frame's main resource is judged; sub-resources and other frames pass
    // untouched.
    if (!webkit_response_policy_decision_is_main_frame_main_resource(response_decision)) {
      return FALSE;
    }
    const char* uri =
        webkit_uri_response_get_uri(webkit_response_policy_decision_get_response(response_decision));
    if (!window.gate->on_main_response(*window.ops, uri != nullptr ? uri : "")) {
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
  }
  return FALSE;
}

// window.open(): no second window.
GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer data) {
  open_new_window_in_place(*static_cast<ShellWindow*>(data), action_address(action));
  return nullptr;
}

gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* failing_uri, GError* error,
                        gpointer data) {
  auto& window = *static_cast<ShellWindow*>(data);
  const std::string_view address = failing_uri != nullptr ? failing_uri : "";
  // Cancelled loads leave no error page and ask nothing. The exception is a load cancelled because
  // its credential request was refused, which is judged below like a load that never got an
  // answer.
  if (g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED) &&
      !window.gate->cancelled_for_credentials(address)) {
    return TRUE;
  }
  const bool by_policy = g_error_matches(error, WEBKIT_POLICY_ERROR,
                                         WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE);
  // Asked before the scheme check, so that the gate's per-load state moves on for every failure
  // that reaches this point.
  const bool show_error_page = window.gate->on_main_load_failed(*window.ops, address, by_policy);
  // An address the engine cannot show (mailto:, ssh:, unknown schemes, and ftp:, which fails
  // with an error of the engine's own) goes to the system where it may, else it is dropped;
  // either way the page stays instead of an error page.
  const auto scheme = address_scheme(address);
  if (g_error_matches(error, WEBKIT_POLICY_ERROR, WEBKIT_POLICY_ERROR_CANNOT_SHOW_URI) ||
      !scheme || !engine_shows_scheme(*scheme)) {
    // Only an address the gate would show an error page for is handed to the system, and a refused
    // one stays dropped. Returning TRUE keeps the current page.
    if (show_error_page) open_with_system_or_report(window.ops->app().url_opener(), address);
    return TRUE;
  }
  // FALSE lets the engine show its error page; TRUE suppresses it.
  return show_error_page ? FALSE : TRUE;
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  auto& gate = *static_cast<ShellWindow*>(data)->gate;
  // A new load clears the per-load notes. A committed main document clears the announced
  // navigations and the credential note.
  if (event == WEBKIT_LOAD_STARTED) gate.on_main_load_started();
  if (event == WEBKIT_LOAD_COMMITTED) gate.on_main_document_committed();
}

void on_top_level_click(WebKitUserContentManager*, JSCValue* value, gpointer data) {
  // Anything other than a string from the report script is ignored. GCharPtr frees the copy after
  // expect_top_level has taken its own.
  if (!jsc_value_is_string(value)) return;
  GCharPtr address(jsc_value_to_string(value));
  static_cast<ShellWindow*>(data)->gate->expect_top_level(address.get());
}

void on_view_destroyed(GtkWidget*, gpointer data) {
  auto& window = *static_cast<ShellWindow*>(data);
  // Clearing window.view is what stops a new-window load posted earlier from reaching this
  // destroyed view.
  window.ops->forget_view();
  window.view = nullptr;
  window.window = nullptr;
}

}  // namespace

void connect_policy_handlers(ShellWindow& window) {
  WebKitWebView* view = window.view;
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), &window);
  g_signal_connect(view, "create", G_CALLBACK(on_create), &window);
  g_signal_connect(view, "load-failed", G_CALLBACK(on_load_failed), &window);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), &window);
  g_signal_connect(view, "destroy", G_CALLBACK(on_view_destroyed), &window);
  connect_downloads(window);
  connect_credential_requests(window);
}

void report_top_level_navigations(WebKitUserContentManager* content, ShellWindow& window) {
  // If the handler cannot be registered in the shell world, neither the signal nor the script is
  // added. Top-level navigations are then judged only at the main response or at the load's
  // failure.
  if (!webkit_user_content_manager_register_script_message_handler(content, click_handler,
                                                                   shell_world)) {
    return;
  }
  const std::string signal = std::string("script-message-received::") + click_handler;
  g_signal_connect(content, signal.c_str(), G_CALLBACK(on_top_level_click), &window);
  // Injected into the top frame only, in the shell world, with the same handler name it posts to.
  add_document_start_script(content, page_scripts::top_level_reports(click_handler).c_str(),
                            WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, shell_world);
}

}  // namespace plovix::shell
