// The key of a plug-in command as pages and grants spell it: "plugin:<namespace>|<command>".
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace plovix::acl {

struct PluginCommandKey {
  std::string_view plugin;   // the namespace
  std::string_view command;  // the command within it
};

std::string plugin_command_key(std::string_view plugin, std::string_view command);

// Splits a key at the first "|"; nothing when it lacks the prefix or the bar. An application
// command (no prefix) is no plug-in key.
std::optional<PluginCommandKey> parse_plugin_command_key(std::string_view key);

// Whether `key` names a plug-in command at all, well-formed or not.
bool is_plugin_command(std::string_view key);

}  // namespace plovix::acl
