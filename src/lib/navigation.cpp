/*
 * Builds the page script that sets the client cookie on the Service domain's pages, and decides
 * which addresses the web view may open. A host is trimmed, stripped of trailing dots and
 * lower-cased. It then passes if it equals one of three configured domains or is a subdomain of
 * one, or if it is one of two loopback names; compile-time checks keep those settings in the same
 * lower-case form. A blob: address is judged by the http(s) address inside it, other non-web
 * schemes pass, and a refused web address goes to the system opener.
 */
#include "src/lib/navigation.h"

#include <array>

#include "platform/common/diagnostics.h"
#include "platform/text/text.h"
#include "plovix/settings.h"

namespace plovix {

namespace {

// The policy compares lower-cased hosts byte for byte, so the settings must be written that way.
constexpr bool is_plain_host_setting(std::string_view host) {
  // A trailing dot could never equal a normalized host, because normalization removes trailing
  // dots.
  if (host.empty() || host.front() == '.' || host.back() == '.') return false;
  for (char c : host) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.';
    if (!ok) return false;
  }
  return true;
}
static_assert(is_plain_host_setting(settings::service_domain));
static_assert(is_plain_host_setting(settings::google_signin_host));
static_assert(is_plain_host_setting(settings::github_host));

constexpr std::string_view client_id_placeholder = "{}";

// The identifier goes inside a double-quoted script string.
std::string escape_string_literal(std::string_view text) {
  std::string out;
  for (char c : text) {
    // Only backslash and double quote are escaped, each with one backslash, so a"b becomes a\"b.
    if (c == '\\' || c == '"') out.push_back('\\');
    out.push_back(c);
  }
  return out;
}

bool is_host_or_subdomain(std::string_view host, std::string_view domain) {
  // The leading dot keeps "badexample.com" from matching "example.com", while "a.example.com"
  // still matches.
  std::string dotted = ".";
  dotted += domain;
  return host == domain || text::ends_with_text(host, dotted);
}

}  // namespace

std::string escape_regex_text(std::string_view text) {
  // "/" too: the text goes inside a /.../ literal.
  constexpr std::string_view metacharacters = "\\^$.|?*+()[]{}/";
  std::string out;
  for (char c : text) {
    if (metacharacters.find(c) != std::string_view::npos) out.push_back('\\');
    out.push_back(c);
  }
  return out;
}

std::string client_cookie_script_template() {
  // The regex (^|\.)domain$ matches the page's host name when it is the domain itself or any
  // subdomain of it.
  std::string script = "if (/(^|\\.)";
  script += escape_regex_text(settings::service_domain);
  script += "$/.test(location.hostname)) { document.cookie = \"plovix_client=";
  script += client_id_placeholder;
  script += "; path=/; max-age=31536000; secure; samesite=lax\"; }";
  return script;
}

std::string format_client_cookie_script(std::string_view client_id) {
  std::string script = client_cookie_script_template();
  // The static_asserts allow only letters, digits, '-' and '.' in the domain, so the escaped
  // domain holds no braces and the first "{}" found is the placeholder.
  const auto at = script.find(client_id_placeholder);
  script.replace(at, client_id_placeholder.size(), escape_string_literal(client_id));
  return script;
}

std::string normalize_navigation_host(std::string_view host) {
  const std::string trimmed = text::trim_whitespace(host);
  // For example, " Example.COM. " becomes "example.com".
  return text::to_lower_unicode(text::trim_trailing_char(trimmed, '.'));
}

bool is_allowed_navigation_host(std::string_view host) {
  const std::string normalized = normalize_navigation_host(host);
  if (normalized.empty()) return false;
  const std::array<std::string_view, 3> domains = {
      settings::service_domain, settings::google_signin_host, settings::github_host};
  for (auto domain : domains) {
    if (is_host_or_subdomain(normalized, domain)) return true;
  }
  // The loopback names are compared exactly, so "a.localhost" is refused.
  return normalized == "localhost" || normalized == "127.0.0.1";
}

bool is_allowed_blob_address(const url::ParsedUrl& address) {
  // A blob address belongs to the origin of the address inside it; only web origins are
  // judged by host, every other inner address has an opaque origin.
  auto inner = url::parse_url(address.path());
  if (!inner) return false;
  const auto scheme = inner->scheme();
  if (scheme != "http" && scheme != "https") return false;
  // An inner address without a host gives an empty string, which is refused.
  return is_allowed_navigation_host(inner->host().value_or(std::string_view{}));
}

bool allow_navigation(shell::WebviewOps& webview, const url::ParsedUrl& address) {
  const auto scheme = address.scheme();
  // Not handed to the browser, which could not open another program's blob.
  if (scheme == "blob") return is_allowed_blob_address(address);
  // Any scheme other than blob, http or https stays in the web view without a host check.
  if (scheme != "http" && scheme != "https") return true;
  if (is_allowed_navigation_host(address.host().value_or(std::string_view{}))) return true;

  const auto href = address.href();
  // A refused web address is offered to the system browser; a failure there is only logged, and
  // the navigation is refused either way.
  auto opened = webview.app().url_opener().open_url_with_system(href);
  if (!opened) {
    std::string line = "plovix-navigation: failed to open ";
    line += href;
    line += ": ";
    line += shell::opener_error_text(opened.error());
    print_diagnostic_line(line);
  }
  return false;
}

}  // namespace plovix
