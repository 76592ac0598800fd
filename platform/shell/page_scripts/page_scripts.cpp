/*
 * Builds the page scripts from JavaScript sources compiled into the program. Each source is turned
 * into a call of its function expression, with the given strings as arguments.
 */
#include "platform/shell/page_scripts/page_scripts.h"

#include <initializer_list>

#include <nlohmann/json.hpp>

#include "platform/acl/command_key.h"

namespace plovix::shell::page_scripts {

namespace {

constexpr std::string_view bridge_source =
#include "platform/shell/page_scripts/bridge.js.inc"
    ;
constexpr std::string_view dialogs_source =
#include "platform/shell/page_scripts/dialogs.js.inc"
    ;
constexpr std::string_view link_opener_source =
#include "platform/shell/page_scripts/link_opener.js.inc"
    ;
constexpr std::string_view top_level_reports_source =
#include "platform/shell/page_scripts/top_level_reports.js.inc"
    ;
constexpr std::string_view hide_navigation_api_source =
#include "platform/shell/page_scripts/hide_navigation_api.js.inc"
    ;

// `function_source` is a function expression; the result calls it with string arguments.
std::string call(std::string_view function_source, std::initializer_list<std::string_view> args) {
  std::string out(function_source);
  out += "(";
  // The separator starts empty, so only the arguments after the first are preceded by a comma.
  const char* separator = "";
  for (auto arg : args) {
    // Each argument is written as a JSON string literal, so quotes and backslashes in it stay
    // inside the string. Example: call("f", {"a", "b"}) gives f("a", "b"); followed by a newline.
    out.append(separator).append(nlohmann::json(std::string(arg)).dump());
    separator = ", ";
  }
  out += ");\n";
  return out;
}

}  // namespace

std::string bridge(std::string_view invoke_base, std::string_view handler_name) {
  return call(bridge_source, {invoke_base, handler_name});
}

std::string dialogs() {
  return call(dialogs_source, {acl::plugin_command_key("dialog", "message")});
}

std::string link_opener() {
  return call(link_opener_source, {acl::plugin_command_key("opener", "open_url")});
}

std::string top_level_reports(std::string_view handler_name) {
  return call(top_level_reports_source, {handler_name});
}

// With no arguments, the result is the function expression followed by ();.
std::string hide_navigation_api() { return call(hide_navigation_api_source, {}); }

}  // namespace plovix::shell::page_scripts
