/*
 * Builds the resolved grant table that lets local pages in windows labelled "main" call a fixed
 * list of commands. Each (namespace, command) pair becomes a key from plugin_command_key with one
 * grant. That grant matches only local callers and any window whose label matches the compiled
 * pattern "main". checks_app_commands stays false, so local calls to commands that are not plug-in
 * commands skip the table in PermissionAuthority::check. The namespace names here have no "core:"
 * prefix, unlike the catalogue's keys.
 */
#include "config/grants.h"

#include <span>
#include <string>
#include <utility>

#include "config/expect.h"
#include "platform/acl/command_key.h"

namespace plovix::config {

namespace {

struct GrantedNamespace {
  std::string_view name;  // as it appears in the command key
  std::span<const std::string_view> commands;
};

// The counts are app 8, event 4, image 5, menu 22, opener 1, path 8, resources 1, tray 12, webview
// 4 and window 28, which totals 93.
constexpr std::string_view app[] = {"bundle_type", "identifier", "name", "register_listener",
                                    "remove_listener", "supports_multiple_windows",
                                    "toolkit_version", "version"};
constexpr std::string_view event[] = {"emit", "emit_to", "listen", "unlisten"};
constexpr std::string_view image[] = {"from_bytes", "from_path", "new", "rgba", "size"};
constexpr std::string_view menu[] = {
    "append", "create_default", "get", "insert", "is_checked", "is_enabled", "items", "new",
    "popup", "prepend", "remove", "remove_at", "set_accelerator", "set_as_app_menu",
    "set_as_help_menu_for_nsapp", "set_as_window_menu", "set_as_windows_menu_for_nsapp",
    "set_checked", "set_enabled", "set_icon", "set_text", "text",
};
constexpr std::string_view opener[] = {"open_url"};
constexpr std::string_view path[] = {"basename", "dirname", "extname", "is_absolute",
                                     "join", "normalize", "resolve", "resolve_directory"};
constexpr std::string_view resources[] = {"close"};
constexpr std::string_view tray[] = {
    "get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template",
    "set_icon_with_as_template", "set_menu", "set_show_menu_on_left_click",
    "set_temp_dir_path", "set_title", "set_tooltip", "set_visible",
};
constexpr std::string_view webview[] = {"get_all_webviews", "internal_toggle_devtools",
                                        "webview_position", "webview_size"};
constexpr std::string_view window[] = {
    "activity_name", "available_monitors", "current_monitor", "cursor_position",
    "get_all_windows", "inner_position", "inner_size", "internal_toggle_maximize",
    "is_always_on_top", "is_closable", "is_decorated", "is_enabled", "is_focused",
    "is_fullscreen", "is_maximizable", "is_maximized", "is_minimizable", "is_minimized",
    "is_resizable", "is_visible", "monitor_from_point", "outer_position", "outer_size",
    "primary_monitor", "scale_factor", "scene_identifier", "theme", "title",
};

constexpr GrantedNamespace granted[] = {
    {"app", app},         {"event", event}, {"image", image},         {"menu", menu},
    {"opener", opener},   {"path", path},   {"resources", resources}, {"tray", tray},
    {"webview", webview}, {"window", window},
};

}  // namespace

acl::LabelPattern compile_window_pattern(std::string_view pattern) {
  return expect_or_die(acl::compile_label_pattern(pattern));
}

acl::ResolvedGrants build_resolved_grants() {
  acl::ResolvedGrants grants;
  for (const auto& ns : granted) {
    for (auto command : ns.commands) {
      std::string key = acl::plugin_command_key(ns.name, command);
      // The webview pattern list is empty, so only the window label can satisfy this grant. The
      // pattern "main" is compiled again for each command, and a compile failure would end the
      // process.
      acl::CommandGrant grant{
          .caller_context = acl::CallerContext{.local = true, .remote_pattern = {}},
          .window_patterns = {compile_window_pattern("main")},
          .webview_patterns = {},
          .scope_reference = std::nullopt,
      };
      // operator[] creates the grant list on the first use of a key. The grant is appended, so a
      // repeated key would gather several grants.
      grants.allowed_commands[std::move(key)].push_back(std::move(grant));
    }
  }
  // With this false, local callers of app commands are allowed without a lookup. Remote callers
  // still go through the table.
  grants.checks_app_commands = false;
  return grants;
}

}  // namespace plovix::config
