// Page-to-native command channel and the shell's own plug-in services (GTK/WebKit side).
//
// Calls from documents of the shell's own scheme arrive as requests to that scheme and count
// as local; calls through the script-message handler count as remote. Every call is checked
// by the permission authority before a handler runs.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>
#include <webkit/webkit.h>

#include "platform/acl/acl.h"
#include "platform/common/result.h"
#include "platform/shell/shell.h"
#include "platform/tasks/tasks.h"

namespace plovix::shell {

// Requests to this path prefix of the own scheme carry command calls.
inline constexpr std::string_view invoke_path_prefix = "/__invoke/";
// The script-message handler through which every other document calls; such calls are remote.
inline constexpr std::string_view message_handler_name = "plovix_invoke";

struct CommandCall {
  AppOps& app;
  acl::CommandCaller caller;
  const nlohmann::json& args;
};

// Answers with a JSON value, or an error whose text the page's promise rejects with.
using CommandHandler = std::function<Result<nlohmann::json>(const CommandCall& call)>;

// Command handlers of a plug-in, keyed by bare command name ("open_url").
struct PluginCommands {
  std::string plugin_name;
  std::map<std::string, CommandHandler> handlers;  // run on the main thread
  // Handlers that wait for something (a dialog's answer): calls run one at a time on the
  // channel's blocking lane and their answers are posted back to the main thread.
  std::map<std::string, CommandHandler> blocking_handlers;
};

// Receives the answer of one call; always called on the main thread.
using CommandResponder = std::function<void(Result<nlohmann::json> answer)>;

class CommandChannel {
 public:
  // Blocking handlers run on a lane of `runtime`.
  CommandChannel(const acl::PermissionAuthority& authority, AppOps& app,
                 std::vector<PluginCommands> plugins, tasks::Runtime& runtime);
  ~CommandChannel();

  // Registers the message handler and the page bridge for a web view of the window `label`.
  void attach(WebKitWebView* view, std::string window_label, WebKitUserContentManager* content);
  // Serves a request to `invoke_path_prefix` on the own scheme (a local call).
  void handle_scheme_request(WebKitURISchemeRequest* request);

  // Checks one call with the authority and runs its handler. Called on the main thread; the
  // answer comes at once, or later from the main loop for blocking handlers (at once again when
  // the lane cannot start).
  void invoke(std::string_view command, const acl::CommandCaller& caller, nlohmann::json args,
              CommandResponder respond);

 private:
  static gboolean on_script_message(WebKitUserContentManager* content, JSCValue* value,
                                    WebKitScriptMessageReply* reply, gpointer user_data);
  void invoke_from_message(WebKitUserContentManager* content, std::string command,
                           nlohmann::json args, CommandResponder respond);

  struct State;
  std::unique_ptr<State> state_;
};

// The commands that a plug-in made by make_url_opener_plugin / make_message_dialog_plugin /
// make_updater_plugin carries; nothing for other plug-ins.
const PluginCommands* plugin_commands(const Plugin& plugin);
// Wraps commands as a plug-in's backend_state, where plugin_commands finds them.
std::shared_ptr<void> make_plugin_commands_state(PluginCommands commands);

// The script that gives every document `window.__PLOVIX__.invoke(command, args)`.
std::string page_bridge_script();

}  // namespace plovix::shell
