// The engine's credential dialog (HTTP authentication) only for the page the window shows.
#pragma once

#include <functional>
#include <string_view>

#include "platform/shell/shell_window.h"

namespace plovix::shell {

// A credential request from `origin` ("https://host[:port]"): proxies and hosts the
// navigation hooks would keep in the window get the engine's dialog. Every other host, a
// refused top-level load or a frame or resource of another site, is refused, so its realm text
// never appears over the service's page.
bool credential_dialog_allowed(std::string_view origin, bool for_proxy,
                               const std::function<bool(std::string_view)>& allowed_address);

// Connects `authenticate` of `window.view`: cancels the requests the rule above refuses (and
// tells the gate, which judges a main-frame load cancelled that way as a navigation) and
// leaves the others to the engine's dialog.
void connect_credential_requests(ShellWindow& window);

}  // namespace plovix::shell
