// The application builder and the free functions over the shell's operation tables.
#include <array>

#include "platform/shell/shell.h"

namespace plovix::shell {

namespace {

// Names the shell gives its own plug-ins and namespaces.
constexpr std::array<std::string_view, 4> reserved_plugin_names{"core", "opener", "dialog",
                                                                 "updater"};

}  // namespace

// Replaces each line break with a space, so a multi-line error fits one line; no other character
// is changed.
std::string opener_error_text(const Error& error) {
  std::string line = error.text;
  for (char& c : line) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  return line;
}

AppBuilder create_app_builder() { return AppBuilder{}; }

// Rejects an empty name and the four names the shell keeps for itself. The comparison is exact, so
// "Core" is accepted.
Result<Plugin> make_plugin(PluginDescription description) {
  if (description.name.empty()) return make_error("a plug-in needs a name");
  for (auto reserved : reserved_plugin_names) {
    if (description.name == reserved) {
      return make_error("the plug-in name \"" + description.name + "\" is reserved by the shell");
    }
  }
  return Plugin{std::move(description), nullptr};
}

// Plug-ins keep the order in which they were added; duplicate names are not checked here.
void add_plugin(AppBuilder& builder, Plugin plugin) {
  builder.plugins.push_back(std::move(plugin));
}

// A later call replaces the earlier hook.
void set_setup_hook(AppBuilder& builder, SetupHook hook) { builder.setup = std::move(hook); }

std::optional<MainWindowHandle> get_window_by_label(AppOps& app, std::string_view label) {
  return app.window_by_label(label);
}

// Requires that `app` already be owned by a shared_ptr, as shared_from_this does; the returned
// handle shares that ownership.
ApplicationHandle clone_app_handle(AppOps& app) { return app.shared_from_this(); }

MainWindowHandle clone_window_handle(const MainWindowHandle& window) { return window; }

Result<void> navigate_webview(WebviewOps& webview, const url::ParsedUrl& address) {
  return webview.navigate(address);
}

Result<url::ParsedUrl> read_webview_url(WebviewOps& webview) { return webview.read_url(); }

// Only the page world is served; any other world fails before the script is run.
Result<void> WebviewOps::evaluate_script_in_world(std::string script, ScriptWorld world) {
  if (world != ScriptWorld::page) return make_error("this web view has no isolated script world");
  return evaluate_script(std::move(script));
}

Result<void> evaluate_script(WebviewOps& webview, std::string script, ScriptWorld world) {
  return webview.evaluate_script_in_world(std::move(script), world);
}

Result<void> set_webview_cookie(WebviewOps& webview, const WebviewCookie& cookie) {
  return webview.set_cookie(cookie);
}

}  // namespace plovix::shell
