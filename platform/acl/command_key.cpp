/*
 * Builds, recognises and splits plug-in command keys made of the prefix, the plug-in, a bar and
 * the command. Parsing undoes building only while the plug-in part holds no bar, since the split
 * is at the first one: ("a|b", "c") parses back as plug-in "a" and command "b|c".
 */
#include "platform/acl/command_key.h"

namespace plovix::acl {

namespace {
constexpr std::string_view prefix = "plugin:";
}

std::string plugin_command_key(std::string_view plugin, std::string_view command) {
  std::string key;
  key.reserve(prefix.size() + plugin.size() + 1 + command.size());
  key.append(prefix).append(plugin).append("|").append(command);
  return key;
}

bool is_plugin_command(std::string_view key) { return key.starts_with(prefix); }

std::optional<PluginCommandKey> parse_plugin_command_key(std::string_view key) {
  if (!is_plugin_command(key)) return std::nullopt;
  std::string_view rest = key.substr(prefix.size());
  auto bar = rest.find('|');
  if (bar == std::string_view::npos) return std::nullopt;
  // Both views point into `key`, so the result must not outlive the string it was parsed from.
  return PluginCommandKey{rest.substr(0, bar), rest.substr(bar + 1)};
}

}  // namespace plovix::acl
