// The plovix-navigation plug-in: the client-cookie page script and the navigation policy.
#pragma once

#include <string>
#include <string_view>

#include "platform/shell/shell.h"
#include "platform/url/url.h"

namespace plovix {

inline constexpr std::string_view navigation_plugin_name = "plovix-navigation";
inline constexpr std::string_view client_identifier = "windows-app";

// The page script that marks the Service domain's pages with the client cookie; its one
// placeholder "{}" stands for the client identifier.
std::string client_cookie_script_template();
std::string format_client_cookie_script(std::string_view client_id);
// `text` with every regular-expression metacharacter escaped, for a script's regex literal.
std::string escape_regex_text(std::string_view text);

// The host as the policy compares it: trimmed of white space, trailing dots removed, lower-cased.
std::string normalize_navigation_host(std::string_view host);
// True for the Service domain, the sign-in hosts (each with its subdomains), "localhost" and
// "127.0.0.1", after normalisation.
bool is_allowed_navigation_host(std::string_view host);

// A blob: address is allowed when the address inside it is http(s) on an allowed host.
bool is_allowed_blob_address(const url::ParsedUrl& address);

// The navigation hook: keeps allowed addresses in the web view, hands the rest to the default
// browser and refuses them.
bool allow_navigation(shell::WebviewOps& webview, const url::ParsedUrl& address);

}  // namespace plovix
