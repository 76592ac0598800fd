// The scripts the shell puts into pages, each ready to add at document start.
#pragma once

#include <string>
#include <string_view>

namespace plovix::shell::page_scripts {

// Defines window.__PLOVIX__.invoke, which posts command calls to `invoke_base` (own-scheme
// pages) or to the script-message handler `handler_name` (every other page).
std::string bridge(std::string_view invoke_base, std::string_view handler_name);

// The page's alert and confirm, shown through the message-dialog command.
std::string dialogs();

// New-window link clicks handed to the opener command.
std::string link_opener();

}  // namespace plovix::shell::page_scripts
