/*
 * Decides which addresses the shell's engine shows itself and which go to other programs.
 * address_scheme reads the lower-cased scheme before the first colon, and check_openable_address
 * admits only http, https, mailto and tel once white space and controls are ruled out.
 * new_window_disposition weighs the hooks' verdict first, then these scheme rules.
 * open_with_system_or_report and report_dropped write one diagnostic line for each refused or
 * failed address.
 */
#include "platform/shell/handoff.h"

#include <array>
#include <string>

#include "platform/common/diagnostics.h"

namespace plovix::shell {

bool engine_shows_scheme(std::string_view scheme) {
  constexpr std::array<std::string_view, 8> shown = {
      "http", "https", "file", "data", "blob", "about", "javascript", "resource"};
  // The shell's own scheme counts as shown even though the table leaves it out.
  if (scheme == app_scheme) return true;
  for (auto s : shown) {
    if (scheme == s) return true;
  }
  return false;
}

namespace {

bool is_ascii_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

bool is_scheme_char(char c) {
  return is_ascii_alpha(c) || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
}

}  // namespace

std::optional<std::string> address_scheme(std::string_view address) {
  auto colon = address.find(':');
  // The scheme must start with a letter and run up to the first colon: "Mailto:x" gives "mailto",
  // while ":x", "1ab:x" and "a b:x" give none.
  if (colon == std::string_view::npos || colon == 0 || !is_ascii_alpha(address[0]))
    return std::nullopt;
  std::string scheme;
  for (char c : address.substr(0, colon)) {
    if (!is_scheme_char(c)) return std::nullopt;
    // ASCII-only lower-casing, so the result does not depend on the locale.
    scheme += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  }
  return scheme;
}

Result<void> check_openable_address(std::string_view address) {
  // Serialised addresses carry no white space or controls; anything else could be read with a
  // different scheme by the handler than the one checked here.
  for (char c : address) {
    auto u = static_cast<unsigned char>(c);
    // 0x20 and below covers space and every C0 control, and 0x7F is DEL; bytes above 0x7F pass.
    if (u <= 0x20 || u == 0x7F) return make_error("the address contains white space or controls");
  }
  auto scheme = address_scheme(address);
  if (!scheme) return make_error("the address has no scheme");
  // The match is on the lower-cased scheme, so "HTTP:" passes as well.
  if (*scheme == "http" || *scheme == "https" || *scheme == "mailto" || *scheme == "tel")
    return {};
  return make_error("opening " + *scheme + " addresses is not allowed");
}

NewWindowDisposition new_window_disposition(const url::ParsedUrl& address, bool hooks_allow) {
  // The hooks' refusal wins before any scheme is looked at.
  if (!hooks_allow) return NewWindowDisposition::drop;
  const auto scheme = address.scheme();
  if (scheme == "http" || scheme == "https") return NewWindowDisposition::load_in_place;
  // Shown schemes other than http and https, such as file: or javascript:, are dropped without a
  // report.
  if (engine_shows_scheme(scheme)) return NewWindowDisposition::drop;
  if (check_openable_address(address.href())) return NewWindowDisposition::open_with_system;
  return NewWindowDisposition::drop_reported;
}

void report_dropped(std::string_view address) {
  // A page can make a scheme of any length.
  constexpr std::size_t shown = 32;
  std::string line = "plovix-shell: dropped an address for another program (";
  if (auto scheme = address_scheme(address)) {
    // A 40-character scheme shows as its first 32 characters followed by "...:".
    line += scheme->size() > shown ? scheme->substr(0, shown) + "...:" : *scheme + ":";
  } else {
    line += "no scheme";
  }
  line += ")";
  print_diagnostic_line(line);
}

bool open_with_system_or_report(UrlOpener& opener, std::string_view address) {
  // The check is repeated here, so every caller meets the same rule.
  if (!check_openable_address(address)) {
    report_dropped(address);
    return false;
  }
  auto opened = opener.open_url_with_system(address);
  if (opened) return true;
  std::string line = "plovix-shell: failed to open ";
  line += address;
  line += ": ";
  // Unlike report_dropped, this prints the whole address, which has passed the check and so holds
  // no controls or white space.
  line += opener_error_text(opened.error());
  print_diagnostic_line(line);
  return false;
}

}  // namespace plovix::shell
