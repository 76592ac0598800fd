// Which addresses the window shell loads itself and which it hands to other programs.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/common/result.h"
#include "platform/shell/shell.h"
#include "platform/url/url.h"

namespace plovix::shell {

// True for schemes the web view shows or runs itself (web pages, local data, scripts, the
// shell's own pages); the system has other programs for the rest (mailto:, tel:, ...).
bool engine_shows_scheme(std::string_view scheme);

// The scheme of `address` as written before its first ':', in lower case; none when the text
// does not start with one.
std::optional<std::string> address_scheme(std::string_view address);

// The one rule for what the system may open for a page: http and https (the default
// browser), mailto and tel. Any other program's address (ssh:, smb:, ftp:, ...) is refused,
// and so is a text that another parser could read with another scheme.
Result<void> check_openable_address(std::string_view address);

enum class NewWindowDisposition { load_in_place, open_with_system, drop, drop_reported };

// A new-window request (target=_blank, window.open) after the navigation hooks: only an http
// or https address they allow loads in the view, since the shell's own load skips the
// engine's checks for page navigations; other programs' addresses go to the system where
// check_openable_address allows them and are otherwise dropped with a report; everything else
// is dropped. A refused address was already handed on by the hooks.
NewWindowDisposition new_window_disposition(const url::ParsedUrl& address, bool hooks_allow);

// Hands `address` to the system's default handler if check_openable_address allows it, else
// drops it (report_dropped); a failure to open is reported in one diagnostic line. True when a
// program took it.
bool open_with_system_or_report(UrlOpener& opener, std::string_view address);

// One diagnostic line for an address that no program is asked to open. It names the scheme
// only: the rest was written by a page.
void report_dropped(std::string_view address);

}  // namespace plovix::shell
