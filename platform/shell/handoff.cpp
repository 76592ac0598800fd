#include "platform/shell/handoff.h"

#include <array>
#include <string>

#include "platform/common/diagnostics.h"

namespace plovix::shell {

bool engine_shows_scheme(std::string_view scheme) {
  constexpr std::array<std::string_view, 8> shown = {
      "http", "https", "file", "data", "blob", "about", "javascript", "resource"};
  if (scheme == app_scheme) return true;
  for (auto s : shown) {
    if (scheme == s) return true;
  }
  return false;
}

NewWindowDisposition new_window_disposition(const url::ParsedUrl& address, bool hooks_allow) {
  if (!hooks_allow) return NewWindowDisposition::drop;
  const auto scheme = address.scheme();
  if (scheme == "http" || scheme == "https") return NewWindowDisposition::load_in_place;
  if (engine_shows_scheme(scheme)) return NewWindowDisposition::drop;
  return NewWindowDisposition::open_with_system;
}

bool open_with_system_or_report(UrlOpener& opener, std::string_view address) {
  auto opened = opener.open_url_with_system(address);
  if (opened) return true;
  std::string line = "plovix-shell: failed to open ";
  line += address;
  line += ": ";
  line += opener_error_text(opened.error());
  print_diagnostic_line(line);
  return false;
}

}  // namespace plovix::shell
