// The shell's own plug-ins' command tables, and the updater plug-in.
#include <memory>
#include <utility>

#include "platform/shell/channel.h"

namespace plovix::shell {

namespace {

// The deleter's type marks a backend_state that holds PluginCommands.
struct PluginCommandsDeleter {
  void operator()(PluginCommands* commands) const { delete commands; }
};

}  // namespace

std::shared_ptr<void> make_plugin_commands_state(PluginCommands commands) {
  return std::shared_ptr<PluginCommands>(new PluginCommands(std::move(commands)),
                                         PluginCommandsDeleter{});
}

const PluginCommands* plugin_commands(const Plugin& plugin) {
  if (std::get_deleter<PluginCommandsDeleter>(plugin.backend_state) == nullptr) return nullptr;
  return static_cast<const PluginCommands*>(plugin.backend_state.get());
}

// Registered so the update flow can find it. The self-updater itself (platform/updater) is
// reached by the update task only: the plug-in has no commands, and none is granted to a page.
Plugin make_updater_plugin() {
  Plugin plugin;
  plugin.description.name = "updater";
  plugin.backend_state = make_plugin_commands_state(PluginCommands{"updater", {}, {}});
  return plugin;
}

}  // namespace plovix::shell
