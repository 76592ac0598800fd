/*
 * Decides, for each HTTP authentication request in a shell window's view, whether the engine's own
 * credential dialog may appear. connect_credential_requests hooks "authenticate" with the window
 * as data. on_authenticate turns the request's security origin into text and passes the window
 * gate's would_allow to credential_dialog_allowed as the test. It then either leaves the request
 * to the engine or cancels it and tells the gate.
 */
#include "platform/shell/credentials.h"

#include <string>

#include "platform/common/diagnostics.h"
#include "platform/shell/gobject_ptr.h"
#include "platform/url/url.h"

namespace plovix::shell {

bool credential_dialog_allowed(std::string_view origin, bool for_proxy,
                               const std::function<bool(std::string_view)>& allowed_address) {
  // Proxy requests always pass; an origin that does not parse or has no host is refused.
  if (for_proxy) return true;
  auto asking = url::parse_url(origin);
  return asking && asking->host() && allowed_address(asking->href());
}

namespace {

struct SecurityOriginUnref {
  void operator()(WebKitSecurityOrigin* origin) const { webkit_security_origin_unref(origin); }
};

gboolean on_authenticate(WebKitWebView*, WebKitAuthenticationRequest* request, gpointer data) {
  auto& window = *static_cast<ShellWindow*>(data);
  // The deleter drops the origin reference when the handler returns on either path.
  std::unique_ptr<WebKitSecurityOrigin, SecurityOriginUnref> origin(
      webkit_authentication_request_get_security_origin(request));
  GCharPtr origin_text(origin ? webkit_security_origin_to_string(origin.get()) : nullptr);
  auto keeps = [&window](std::string_view a) { return window.gate->would_allow(*window.ops, a); };
  if (credential_dialog_allowed(origin_text ? origin_text.get() : "",
                                webkit_authentication_request_is_for_proxy(request), keeps)) {
    // FALSE leaves the signal unhandled, so the engine goes on to show its dialog.
    return FALSE;  // the engine's own dialog
  }
  const char* host = webkit_authentication_request_get_host(request);
  const std::string host_text = host != nullptr ? host : "";
  print_diagnostic_line("plovix-shell: credentials for " + host_text + " not asked for");
  window.gate->note_cancelled_credentials(host_text);
  webkit_authentication_request_cancel(request);
  // TRUE marks the cancelled request as handled.
  return TRUE;
}

}  // namespace

void connect_credential_requests(ShellWindow& window) {
  g_signal_connect(window.view, "authenticate", G_CALLBACK(on_authenticate), &window);
}

}  // namespace plovix::shell
