// Which addresses the window shell loads itself and which it hands to other programs.
#pragma once

#include <string_view>

#include "platform/shell/shell.h"
#include "platform/url/url.h"

namespace plovix::shell {

// True for schemes the web view shows or runs itself (web pages, local data, scripts, the
// shell's own pages); the system has other programs for the rest (mailto:, tel:, ...).
bool engine_shows_scheme(std::string_view scheme);

enum class NewWindowDisposition { load_in_place, open_with_system, drop };

// A new-window request (target=_blank, window.open) after the navigation hooks: only an http
// or https address they allow loads in the view, since the shell's own load skips the
// engine's checks for page navigations; addresses of other programs go to the system, and
// everything else is dropped. A refused address was already handed on by the hooks.
NewWindowDisposition new_window_disposition(const url::ParsedUrl& address, bool hooks_allow);

// Hands `address` to the system's default handler; a failure is reported in one diagnostic
// line. True when a program took it.
bool open_with_system_or_report(UrlOpener& opener, std::string_view address);

}  // namespace plovix::shell
