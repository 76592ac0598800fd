/*
 * Builds the permission catalogue from static tables, one entry per namespace. For every command,
 * build_manifest adds an allow-/deny- permission pair whose suffix is the command with underscores
 * turned into hyphens. It also stores the entry's default-set members as the manifest's `default`
 * set and adds the extra dialog and opener permissions. The "core" entry has no commands; its
 * default set names the nine core sub-namespaces' default sets. The entries hold spans into these
 * constexpr arrays, which have static storage, so the spans stay valid.
 */
#include "config/catalogue.h"

#include <span>
#include <string>
#include <string_view>
#include <utility>

namespace plovix::config {

namespace {

using Names = std::span<const std::string_view>;

// The spans point into the arrays below. Any replacement table must outlive every use of the
// entry.
struct NamespaceEntry {
  std::string_view name;
  Names commands;  // byte order
  Names defaults;  // the `default` set's members, in stored order
};

// Each member names another namespace's `default` set as "<namespace>:default". The list covers
// all nine core:* entries of the table below, and none of dialog, opener or updater.
constexpr std::string_view core_defaults[] = {
    "core:path:default",  "core:event:default",     "core:window:default",
    "core:webview:default", "core:app:default",     "core:image:default",
    "core:resources:default", "core:menu:default",  "core:tray:default",
};

// Each command becomes a pair, for example "set_dock_visibility" gives "allow-set-dock-visibility"
// and "deny-set-dock-visibility". The default set below names 8 of these 16 allow permissions.
constexpr std::string_view app_commands[] = {
    "app_hide", "app_show", "bundle_type", "default_window_icon", "exit",
    "fetch_data_store_identifiers", "identifier", "name", "register_listener",
    "remove_data_store", "remove_listener", "set_app_theme", "set_dock_visibility",
    "supports_multiple_windows", "toolkit_version", "version",
};
constexpr std::string_view app_defaults[] = {
    "allow-version", "allow-name", "allow-toolkit-version", "allow-identifier",
    "allow-bundle-type", "allow-register-listener", "allow-remove-listener",
    "allow-supports-multiple-windows",
};

// The default set names the allow permission of all four commands, in a different order.
constexpr std::string_view event_commands[] = {"emit", "emit_to", "listen", "unlisten"};
constexpr std::string_view event_defaults[] = {"allow-listen", "allow-unlisten", "allow-emit",
                                               "allow-emit-to"};

// All five image commands are in the default set.
constexpr std::string_view image_commands[] = {"from_bytes", "from_path", "new", "rgba", "size"};
constexpr std::string_view image_defaults[] = {"allow-new", "allow-from-bytes", "allow-from-path",
                                               "allow-rgba", "allow-size"};

// 22 commands, and the default set names all 22 allow permissions. "remove_at" yields
// "allow-remove-at".
constexpr std::string_view menu_commands[] = {
    "append", "create_default", "get", "insert", "is_checked", "is_enabled", "items", "new",
    "popup", "prepend", "remove", "remove_at", "set_accelerator", "set_as_app_menu",
    "set_as_help_menu_for_nsapp", "set_as_window_menu", "set_as_windows_menu_for_nsapp",
    "set_checked", "set_enabled", "set_icon", "set_text", "text",
};
constexpr std::string_view menu_defaults[] = {
    "allow-new", "allow-append", "allow-prepend", "allow-insert", "allow-remove",
    "allow-remove-at", "allow-items", "allow-get", "allow-popup", "allow-create-default",
    "allow-set-as-app-menu", "allow-set-as-window-menu", "allow-text", "allow-set-text",
    "allow-is-enabled", "allow-set-enabled", "allow-set-accelerator",
    "allow-set-as-windows-menu-for-nsapp", "allow-set-as-help-menu-for-nsapp",
    "allow-is-checked", "allow-set-checked", "allow-set-icon",
};

// All eight path commands are in the default set; only the stored order differs.
constexpr std::string_view path_commands[] = {"basename", "dirname", "extname", "is_absolute",
                                              "join", "normalize", "resolve", "resolve_directory"};
constexpr std::string_view path_defaults[] = {
    "allow-resolve-directory", "allow-resolve", "allow-normalize", "allow-join",
    "allow-dirname", "allow-extname", "allow-basename", "allow-is-absolute",
};

// The single command "close" gives allow-close and deny-close, and the default set holds
// allow-close.
constexpr std::string_view resources_commands[] = {"close"};
constexpr std::string_view resources_defaults[] = {"allow-close"};

// The default set names all 12 allow permissions. Multi-word commands such as
// "set_show_menu_on_left_click" turn every underscore into a hyphen.
constexpr std::string_view tray_commands[] = {
    "get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template",
    "set_icon_with_as_template", "set_menu", "set_show_menu_on_left_click",
    "set_temp_dir_path", "set_title", "set_tooltip", "set_visible",
};
constexpr std::string_view tray_defaults[] = {
    "allow-new", "allow-get-by-id", "allow-remove-by-id", "allow-set-icon", "allow-set-menu",
    "allow-set-tooltip", "allow-set-title", "allow-set-visible", "allow-set-temp-dir-path",
    "allow-set-icon-as-template", "allow-set-icon-with-as-template",
    "allow-set-show-menu-on-left-click",
};

// Of the 18 webview commands, the default set names only four allow permissions. The other 14 get
// allow/deny pairs but stay out of `default`.
constexpr std::string_view webview_commands[] = {
    "clear_all_browsing_data", "create_webview", "create_webview_window", "get_all_webviews",
    "internal_toggle_devtools", "print", "reparent", "set_webview_auto_resize",
    "set_webview_background_color", "set_webview_focus", "set_webview_position",
    "set_webview_size", "set_webview_zoom", "webview_close", "webview_hide",
    "webview_position", "webview_show", "webview_size",
};
constexpr std::string_view webview_defaults[] = {
    "allow-get-all-webviews", "allow-webview-position", "allow-webview-size",
    "allow-internal-toggle-devtools",
};

// The default set below names 28 of these commands' allow permissions. Every name in it is
// "allow-" plus a suffix of a command listed here.
constexpr std::string_view window_commands[] = {
    "activity_name", "available_monitors", "center", "close", "create", "current_monitor",
    "cursor_position", "destroy", "get_all_windows", "hide", "inner_position", "inner_size",
    "internal_toggle_maximize", "is_always_on_top", "is_closable", "is_decorated", "is_enabled",
    "is_focused", "is_fullscreen", "is_maximizable", "is_maximized", "is_minimizable",
    "is_minimized", "is_resizable", "is_visible", "maximize", "minimize", "monitor_from_point",
    "outer_position", "outer_size", "primary_monitor", "request_user_attention",
    "scale_factor", "scene_identifier", "set_always_on_bottom", "set_always_on_top",
    "set_background_color", "set_badge_count", "set_badge_label", "set_closable",
    "set_content_protected", "set_cursor_grab", "set_cursor_icon", "set_cursor_position",
    "set_cursor_visible", "set_decorations", "set_effects", "set_enabled", "set_focus",
    "set_focusable", "set_fullscreen", "set_fullscreen_on_monitor", "set_icon",
    "set_ignore_cursor_events", "set_max_size", "set_maximizable", "set_min_size",
    "set_minimizable", "set_overlay_icon", "set_position", "set_progress_bar",
    "set_resizable", "set_shadow", "set_simple_fullscreen", "set_size",
    "set_size_constraints", "set_skip_taskbar", "set_theme", "set_title",
    "set_title_bar_style", "set_visible_on_all_workspaces", "show", "start_dragging",
    "start_resize_dragging", "theme", "title", "toggle_maximize", "unmaximize", "unminimize",
};
constexpr std::string_view window_defaults[] = {
    "allow-get-all-windows", "allow-scale-factor", "allow-inner-position",
    "allow-outer-position", "allow-inner-size", "allow-outer-size", "allow-is-fullscreen",
    "allow-is-minimized", "allow-is-maximized", "allow-is-focused", "allow-is-decorated",
    "allow-is-resizable", "allow-is-maximizable", "allow-is-minimizable", "allow-is-closable",
    "allow-is-visible", "allow-is-enabled", "allow-title", "allow-current-monitor",
    "allow-primary-monitor", "allow-monitor-from-point", "allow-available-monitors",
    "allow-cursor-position", "allow-theme", "allow-is-always-on-top", "allow-activity-name",
    "allow-scene-identifier", "allow-internal-toggle-maximize",
};

// The ask and confirm permissions are not commands here; build_manifest adds them and points them
// at `message`.
constexpr std::string_view dialog_commands[] = {"message", "open", "save"};
constexpr std::string_view dialog_defaults[] = {"allow-message", "allow-save", "allow-open"};

// The default set's "allow-default-urls" has no command of its own; build_manifest adds it as a
// scope-only permission.
constexpr std::string_view opener_commands[] = {"open_path", "open_url", "reveal_item_in_dir"};
constexpr std::string_view opener_defaults[] = {"allow-open-url", "allow-reveal-item-in-dir",
                                                "allow-default-urls"};

// All four updater commands are in the default set.
constexpr std::string_view updater_commands[] = {"check", "download", "download_and_install",
                                                 "install"};
constexpr std::string_view updater_defaults[] = {"allow-check", "allow-download", "allow-install",
                                                 "allow-download-and-install"};

// The order of entries does not matter because the catalogue is a map keyed by name. With a
// duplicate name, emplace keeps the first entry and drops the second manifest.
const NamespaceEntry namespaces[] = {
    {"core", {}, core_defaults},
    {"core:app", app_commands, app_defaults},
    {"core:event", event_commands, event_defaults},
    {"core:image", image_commands, image_defaults},
    {"core:menu", menu_commands, menu_defaults},
    {"core:path", path_commands, path_defaults},
    {"core:resources", resources_commands, resources_defaults},
    {"core:tray", tray_commands, tray_defaults},
    {"core:webview", webview_commands, webview_defaults},
    {"core:window", window_commands, window_defaults},
    {"dialog", dialog_commands, dialog_defaults},
    {"opener", opener_commands, opener_defaults},
    {"updater", updater_commands, updater_defaults},
};

// The permission suffix of a command: every "_" written "-".
std::string permission_suffix(std::string_view command) {
  // For example, "remove_at" becomes "remove-at" and "is_absolute" becomes "is-absolute".
  std::string out(command);
  for (char& c : out)
    if (c == '_') c = '-';
  return out;
}

// Builds a permission with no scope; scope_allow and scope_deny stay empty optionals.
acl::Permission permission(std::string identifier, std::vector<std::string> allowed,
                           std::vector<std::string> denied) {
  acl::Permission p;
  p.identifier = std::move(identifier);
  p.commands_allowed = std::move(allowed);
  p.commands_denied = std::move(denied);
  return p;
}

void insert(acl::NamespaceManifest& manifest, acl::Permission permission) {
  // The key is copied out first so it does not depend on when emplace moves the permission. If an
  // identifier is already present, emplace keeps the existing permission.
  std::string key = permission.identifier;
  manifest.permissions.emplace(std::move(key), std::move(permission));
}

// "allow-<suffix>" allowing `command` and "deny-<suffix>" denying it.
void insert_pair(acl::NamespaceManifest& manifest, std::string_view suffix, std::string_view command) {
  // For the suffix "emit-to" and the command "emit_to", allow-emit-to allows ["emit_to"] and
  // deny-emit-to denies ["emit_to"].
  insert(manifest, permission("allow-" + std::string(suffix), {std::string(command)}, {}));
  insert(manifest, permission("deny-" + std::string(suffix), {}, {std::string(command)}));
}

acl::NamespaceManifest build_manifest(const NamespaceEntry& entry) {
  acl::NamespaceManifest manifest;
  // The members are copied in stored order and the description stays empty. A manifest built here
  // always has a default set, even if it is empty.
  manifest.default_set = acl::PermissionSet{
      .identifier = "default",
      .description = {},
      .members = {entry.defaults.begin(), entry.defaults.end()},
  };
  // These permissions are stored in a map, so their final order is the byte order of the
  // identifiers whatever the command order.
  for (auto command : entry.commands) insert_pair(manifest, permission_suffix(command), command);

  if (entry.name == "dialog") {
    // Asking and confirming are kinds of message dialog: their permissions name `message`.
    insert_pair(manifest, "ask", "message");
    insert_pair(manifest, "confirm", "message");
  } else if (entry.name == "opener") {
    // Scope only: the addresses that open_url may open by default; no command, no deny twin.
    std::vector<nlohmann::json> scope;
    // Each pattern becomes an object {"url": pattern}, in this order, making four scope entries.
    for (const char* url : {"mailto:*", "tel:*", "http://*", "https://*"})
      scope.push_back(nlohmann::json{{"url", url}});
    // Both command lists are empty, so this permission allows and denies no command by name.
    auto default_urls = permission("allow-default-urls", {}, {});
    default_urls.scope_allow = std::move(scope);
    insert(manifest, std::move(default_urls));
  }
  return manifest;
}

}  // namespace

// One manifest per table entry gives thirteen namespaces, keyed by the entry name.
acl::Catalogue build_permission_catalogue() {
  acl::Catalogue catalogue;
  for (const auto& entry : namespaces) catalogue.emplace(std::string(entry.name), build_manifest(entry));
  return catalogue;
}

}  // namespace plovix::config
