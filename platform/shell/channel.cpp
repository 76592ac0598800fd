// The page-to-native command channel: the page bridge, the two transports and the dispatch.
#include "platform/shell/channel.h"

#include <exception>
#include <optional>
#include <utility>

#include "platform/acl/command_key.h"
#include "platform/shell/gobject_ptr.h"
#include "platform/shell/main_thread.h"
#include "platform/shell/page_scripts/page_scripts.h"
#include "platform/shell/webkit_helpers.h"
#include "platform/tasks/blocking_lane.h"

namespace plovix::shell {

namespace {

// A command call's arguments are small JSON objects; anything larger is refused unread.
constexpr std::size_t max_request_body = 4 * 1024 * 1024;

// Takes a new reference for the smart pointer to own, leaving the caller's own reference as it
// was.
template <class T>
GObjectPtr<T> add_ref(T* object) {
  return GObjectPtr<T>(static_cast<T*>(g_object_ref(object)));
}

// Never throws: a handler's exception becomes the call's error.
Result<nlohmann::json> run_handler(const CommandHandler& handler, const CommandCall& call,
                                   std::string_view command) {
  // An error the handler returns passes through unchanged; only thrown exceptions are rewrapped
  // with the command name.
  try {
    return handler(call);
  } catch (const std::exception& e) {
    return make_error("Command " + std::string(command) + " failed: " + e.what());
  } catch (...) {
    return make_error("Command " + std::string(command) + " failed");
  }
}

std::string dump_json(const nlohmann::json& value) {
  // Compact output. Invalid UTF-8 inside strings is replaced instead of throwing, so turning an
  // answer into text cannot fail here.
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

tl::unexpected<Error> not_supported(std::string_view command) {
  return make_error("Command " + std::string(command) + " is not supported");
}

std::string toolkit_version_text() {
  return std::to_string(webkit_get_major_version()) + "." +
         std::to_string(webkit_get_minor_version()) + "." +
         std::to_string(webkit_get_micro_version());
}

// The read commands of the `app` namespace.
PluginCommands app_commands() {
  PluginCommands commands{"app", {}, {}};
  auto& h = commands.handlers;
  // Each handler reads only the application context or the toolkit, never the call's arguments,
  // and answers at once.
  h["version"] = [](const CommandCall& call) -> Result<nlohmann::json> {
    return call.app.context().version;
  };
  h["name"] = [](const CommandCall& call) -> Result<nlohmann::json> {
    return call.app.context().package_info.name;
  };
  h["identifier"] = [](const CommandCall& call) -> Result<nlohmann::json> {
    return call.app.context().identifier;
  };
  h["toolkit_version"] = [](const CommandCall&) -> Result<nlohmann::json> {
    return toolkit_version_text();
  };
  // Not installed from a package format that the program could name.
  h["bundle_type"] = [](const CommandCall&) -> Result<nlohmann::json> { return nullptr; };
  h["supports_multiple_windows"] = [](const CommandCall&) -> Result<nlohmann::json> {
    return false;
  };
  return commands;
}

std::string view_address(WebKitWebView* view) {
  // A missing view, or a view with no address yet, gives an empty string.
  const char* uri = view != nullptr ? webkit_web_view_get_uri(view) : nullptr;
  return uri != nullptr ? uri : "";
}

void finish_with_error(WebKitURISchemeRequest* request, guint status, const char* reason,
                       std::string text) {
  finish_scheme_request(request, status, reason, text, "text/plain; charset=utf-8");
}

// The whole body of a scheme request, or nothing when it is too large or unreadable.
std::optional<std::string> read_request_body(WebKitURISchemeRequest* request) {
  // A request without a body reads as an empty string, which the caller treats as empty arguments.
  GObjectPtr<GInputStream> body(webkit_uri_scheme_request_get_http_body(request));
  std::string text;
  if (!body) return text;
  char buffer[16384];
  for (;;) {
    GError* raw_error = nullptr;
    gssize got = g_input_stream_read(body.get(), buffer, sizeof buffer, nullptr, &raw_error);
    // Wrapped at once, so an error is freed on every path out of the loop.
    GErrorPtr error(raw_error);
    if (got < 0) return std::nullopt;
    if (got == 0) return text;
    // Checked before appending, so no more than the limit is ever held; a body over the limit is
    // refused as soon as the chunk that crosses it arrives.
    if (text.size() + static_cast<std::size_t>(got) > max_request_body) return std::nullopt;
    text.append(buffer, static_cast<std::size_t>(got));
  }
}

}  // namespace

// Holds what the channel shares with its callbacks: the authority, the application, the command
// tables by namespace, the attached views and content managers, and the blocking lane.
struct CommandChannel::State {
  struct AttachedView {
    // A weak reference, so the channel does not keep a closed view alive; a dead entry reads as
    // null.
    GWeakRef view;
    std::string label;
    // Not owned; only compared by address.
    WebKitUserContentManager* content = nullptr;

    AttachedView(WebKitWebView* v, std::string l, WebKitUserContentManager* c)
        : label(std::move(l)), content(c) {
      g_weak_ref_init(&view, v);
    }
    ~AttachedView() { g_weak_ref_clear(&view); }
    // Not copyable because the weak reference is initialised in place; entries live behind
    // unique_ptr so they never move.
    AttachedView(const AttachedView&) = delete;
    AttachedView& operator=(const AttachedView&) = delete;
  };

  struct AttachedContent {
    // Holds a reference so the manager is still alive when the destructor disconnects the signal.
    GObjectPtr<WebKitUserContentManager> content;
    gulong handler_id = 0;
  };

  const acl::PermissionAuthority& authority;
  AppOps& app;
  // The transparent comparator lets find take the string_view from a parsed key without building a
  // string.
  std::map<std::string, PluginCommands, std::less<>> plugins;
  std::vector<std::unique_ptr<AttachedView>> views;
  std::vector<AttachedContent> contents;
  // Blocking commands run one after another, so pages waiting for answers (dialogs) hold one
  // thread between them and none of the run time's workers.
  tasks::BlockingLane blocking;

  State(const acl::PermissionAuthority& a, AppOps& ap, tasks::Runtime& runtime)
      : authority(a), app(ap), blocking(runtime) {}

  // The label of the window showing `view`, or empty when it is not attached.
  std::string label_of(WebKitWebView* view) const {
    for (const auto& entry : views) {
      // g_weak_ref_get returns a new reference or null; the smart pointer releases it after the
      // comparison.
      GObjectPtr<GObject> alive(static_cast<GObject*>(g_weak_ref_get(&entry->view)));
      if (alive && alive.get() == G_OBJECT(view)) return entry->label;
    }
    return {};
  }

  // The one live view attached with `content`; none when there are several or none, since a
  // script message does not say which view sent it.
  GObjectPtr<WebKitWebView> sole_view_of(WebKitUserContentManager* content,
                                         std::string& label) const {
    GObjectPtr<WebKitWebView> found;
    for (const auto& entry : views) {
      if (entry->content != content) continue;
      GObjectPtr<WebKitWebView> alive(static_cast<WebKitWebView*>(g_weak_ref_get(&entry->view)));
      if (!alive) continue;
      // The same view listed twice does not count as several, because the objects are compared by
      // pointer.
      if (found && found.get() != alive.get()) {
        label.clear();
        return nullptr;
      }
      label = entry->label;
      found = std::move(alive);
    }
    return found;
  }
};

CommandChannel::CommandChannel(const acl::PermissionAuthority& authority, AppOps& app,
                               std::vector<PluginCommands> plugins, tasks::Runtime& runtime)
    : state_(std::make_unique<State>(authority, app, runtime)) {
  // emplace keeps the first table when two share a namespace name.
  for (auto& plugin : plugins) {
    std::string name = plugin.plugin_name;
    state_->plugins.emplace(std::move(name), std::move(plugin));
  }
  auto app_namespace = app_commands();
  // Emplaced last, so a plug-in table already named "app" is kept and the built-in commands are
  // dropped.
  state_->plugins.emplace(app_namespace.plugin_name, std::move(app_namespace));
}

// Disconnects the signal and unregisters the handler on every content manager it attached, so
// WebKit no longer calls back into the destroyed channel; the views are left alone.
CommandChannel::~CommandChannel() {
  for (auto& entry : state_->contents) {
    g_signal_handler_disconnect(entry.content.get(), entry.handler_id);
    webkit_user_content_manager_unregister_script_message_handler(
        entry.content.get(), std::string(message_handler_name).c_str(), nullptr);
  }
}

void CommandChannel::attach(WebKitWebView* view, std::string window_label,
                            WebKitUserContentManager* content) {
  // Dead views are pruned on each attach, so the list does not grow with views that were closed.
  std::erase_if(state_->views, [](const auto& entry) {
    GObjectPtr<GObject> alive(static_cast<GObject*>(g_weak_ref_get(&entry->view)));
    return !alive;
  });
  state_->views.push_back(
      std::make_unique<State::AttachedView>(view, std::move(window_label), content));
  // Further views sharing a content manager join the list, but the signal, the handler and the
  // bridge script are set up only once per manager.
  for (const auto& entry : state_->contents) {
    if (entry.content.get() == content) return;
  }
  std::string signal = "script-message-with-reply-received::" + std::string(message_handler_name);
  // The channel pointer is the callback's user data, so the channel must outlive the connection;
  // the destructor removes it.
  gulong id = g_signal_connect(content, signal.c_str(),
                               G_CALLBACK(&CommandChannel::on_script_message), this);
  webkit_user_content_manager_register_script_message_handler_with_reply(
      content, std::string(message_handler_name).c_str(), nullptr);
  add_document_start_script(content, page_bridge_script().c_str(),
                            WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES);
  state_->contents.push_back({add_ref(content), id});
}

// Checks the caller against the authority first, then resolves the key to a namespace and a
// command. A plain handler runs at once and answers before invoke returns; a blocking handler is
// queued on the lane and answers later on the main thread. Each early exit calls respond once and
// returns.
void CommandChannel::invoke(std::string_view command, const acl::CommandCaller& caller,
                            nlohmann::json args, CommandResponder respond) {
  if (auto allowed = state_->authority.check(command, caller); !allowed) {
    respond(tl::unexpected(allowed.error()));
    return;
  }
  // The application defines no commands of its own, so a key that is not a plug-in's is none.
  auto key = acl::parse_plugin_command_key(command);
  if (!key) {
    respond(not_supported(command));
    return;
  }
  // Looks up by the string_view taken from the parsed key.
  auto plugin = state_->plugins.find(key->plugin);
  if (plugin == state_->plugins.end()) {
    respond(not_supported(command));
    return;
  }
  std::string name(key->command);
  const PluginCommands& commands = plugin->second;

  if (auto handler = commands.handlers.find(name); handler != commands.handlers.end()) {
    CommandCall call{state_->app, caller, args};
    respond(run_handler(handler->second, call, command));
    return;
  }

  auto blocking = commands.blocking_handlers.find(name);
  if (blocking == commands.blocking_handlers.end()) {
    respond(not_supported(command));
    return;
  }
  // The lane owns copies of everything the call refers to.
  struct Job {
    CommandHandler handler;
    AppOps* app;
    std::string command, page_url, window_label, webview_label;
    bool local;
    nlohmann::json args;
    CommandResponder respond;
  };
  // The responder is copied, not moved, because it is still needed below if queuing fails.
  auto job = std::make_shared<Job>(
      Job{blocking->second, &state_->app, std::string(command), std::string(caller.page_url),
          std::string(caller.window_label), std::string(caller.webview_label), caller.local,
          std::move(args), respond});
  auto queued = state_->blocking.post([job]() mutable {
    auto answer = std::make_shared<Result<nlohmann::json>>([&job] {
      // Runs on the lane's thread. `owned` rebuilds a caller whose views point into the job's own
      // strings, which live as long as the job.
      acl::CommandCaller owned{job->local, job->page_url, job->window_label, job->webview_label};
      CommandCall call{*job->app, owned, job->args};
      return run_handler(job->handler, call, job->command);
    }());
    // The job goes with the closure, so the responder (and the WebKit objects it holds) is
    // released on the main thread.
    MainThread::post([job = std::move(job), answer] { job->respond(std::move(*answer)); });
  });
  // A refused post answers at once with the lane's error text.
  if (!queued) {
    respond(make_error("Command " + std::string(command) + " failed: " + queued.error().text));
  }
}

// Serves the fetch transport. Only a POST under the invoke prefix is accepted, the rest of the
// path is the percent-encoded command name, and the body is a JSON object or empty. Failures
// before dispatch answer 404, 405 or 400 as plain text; a command's error also answers 400 with
// its text, and success answers 200 with JSON.
void CommandChannel::handle_scheme_request(WebKitURISchemeRequest* request) {
  const char* raw_path = webkit_uri_scheme_request_get_path(request);
  std::string_view path = raw_path != nullptr ? raw_path : "";
  if (!path.starts_with(invoke_path_prefix)) {
    finish_with_error(request, 404, "Not Found", "no such command address");
    return;
  }
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  if (method == nullptr || std::string_view(method) != "POST") {
    finish_with_error(request, 405, "Method Not Allowed", "command calls are POST requests");
    return;
  }
  std::string encoded(path.substr(invoke_path_prefix.size()));
  // A null result from the unescape, like a name that is not UTF-8, is refused as an invalid name.
  GCharPtr decoded(g_uri_unescape_string(encoded.c_str(), nullptr));
  if (!decoded || !g_utf8_validate(decoded.get(), -1, nullptr)) {
    finish_with_error(request, 400, "Bad Request", "invalid command name");
    return;
  }
  std::string command(decoded.get());

  auto body = read_request_body(request);
  if (!body) {
    finish_with_error(request, 400, "Bad Request", "unreadable command arguments");
    return;
  }
  // With exceptions off, bad JSON parses to a discarded value, which is not an object and so gets
  // the 400 below; an empty body means no arguments.
  nlohmann::json args =
      body->empty() ? nlohmann::json::object() : nlohmann::json::parse(*body, nullptr, false);
  if (!args.is_object()) {
    finish_with_error(request, 400, "Bad Request", "command arguments must be a JSON object");
    return;
  }

  // Only documents of the own scheme reach it, which is what makes the call local.
  WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
  std::string label = view != nullptr ? state_->label_of(view) : std::string();
  std::string page_url = view_address(view);
  // The same label fills both the window and the web-view slot; a view that is not attached gives
  // an empty label.
  acl::CommandCaller caller{true, page_url, label, label};

  // The request is referenced so that it outlives this function when the answer arrives later, as
  // it does for blocking commands.
  auto held = std::shared_ptr<WebKitURISchemeRequest>(
      static_cast<WebKitURISchemeRequest*>(g_object_ref(request)),
      [](WebKitURISchemeRequest* r) { g_object_unref(r); });
  invoke(command, caller, std::move(args), [held](Result<nlohmann::json> answer) {
    if (answer) {
      finish_scheme_request(held.get(), 200, "OK", dump_json(*answer), "application/json");
    } else {
      finish_with_error(held.get(), 400, "Bad Request", answer.error().text);
    }
  });
}

// Serves the message transport. The page posts an object with a string `cmd` and optional object
// `args`, and the responder completes the reply later. Returning TRUE tells WebKit that the reply
// will be answered.
gboolean CommandChannel::on_script_message(WebKitUserContentManager* content, JSCValue* value,
                                           WebKitScriptMessageReply* reply, gpointer user_data) {
  auto* channel = static_cast<CommandChannel*>(user_data);
  // Referenced at once because the answer may come after this handler returns.
  auto held_reply = std::shared_ptr<WebKitScriptMessageReply>(
      webkit_script_message_reply_ref(reply),
      [](WebKitScriptMessageReply* r) { webkit_script_message_reply_unref(r); });

  GCharPtr text(jsc_value_to_json(value, 0));
  nlohmann::json message =
      text ? nlohmann::json::parse(text.get(), nullptr, false) : nlohmann::json();
  const nlohmann::json* command = nullptr;
  nlohmann::json args = nlohmann::json::object();
  if (message.is_object()) {
    if (auto c = message.find("cmd"); c != message.end() && c->is_string()) command = &*c;
    // A missing `args` stays an empty object; an `args` that is present but not an object is
    // refused below.
    if (auto a = message.find("args"); a != message.end()) args = *a;
  }
  if (command == nullptr || !args.is_object()) {
    webkit_script_message_reply_return_error_message(reply, "invalid command call");
    return TRUE;
  }

  // The JavaScript context is kept alive until the answer has been turned into a value in that
  // context.
  auto context = std::shared_ptr<JSCContext>(
      static_cast<JSCContext*>(g_object_ref(jsc_value_get_context(value))),
      [](JSCContext* c) { g_object_unref(c); });
  channel->invoke_from_message(
      content, command->get<std::string>(), std::move(args),
      [held_reply, context](Result<nlohmann::json> answer) {
        if (!answer) {
          webkit_script_message_reply_return_error_message(held_reply.get(),
                                                           answer.error().text.c_str());
          return;
        }
        // The answer crosses as JSON text and is rebuilt as a value of the page's context.
        GObjectPtr<JSCValue> result(
            jsc_value_new_from_json(context.get(), dump_json(*answer).c_str()));
        webkit_script_message_reply_return_value(held_reply.get(), result.get());
      });
  return TRUE;
}

void CommandChannel::invoke_from_message(WebKitUserContentManager* content, std::string command,
                                         nlohmann::json args, CommandResponder respond) {
  std::string label;
  // With zero or several live views on this content manager, the view is null and the label empty,
  // so the caller names no window and has an empty page address.
  GObjectPtr<WebKitWebView> view = state_->sole_view_of(content, label);
  std::string page_url = view_address(view.get());
  // Whatever the page sent, a script message is a remote call.
  acl::CommandCaller caller{false, page_url, label, label};
  invoke(command, caller, std::move(args), std::move(respond));
}

std::string page_bridge_script() {
  // The address the bridge posts to: the application scheme on localhost plus the invoke prefix,
  // the same prefix handle_scheme_request checks.
  std::string base = std::string(app_scheme) + "://localhost" + std::string(invoke_path_prefix);
  return page_scripts::bridge(base, message_handler_name);
}

}  // namespace plovix::shell
