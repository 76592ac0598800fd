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

// For the shell's own script world: posts the address of each top-level navigation the main
// document starts to the message handler `handler_name`.
std::string top_level_reports(std::string_view handler_name);

// Hides the Navigation API from the page's own world.
std::string hide_navigation_api();

}  // namespace plovix::shell::page_scripts
