// The compiled-in configuration record of the application, built once at start-up.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/acl/acl.h"
#include "platform/assets/assets.h"
#include "platform/semver/semver.h"
#include "platform/url/url.h"

namespace plovix::config {

// One window of the shell; absent optionals and false flags are the shell's defaults.
struct WindowConfig {
  std::string label = "main";
  url::ParsedUrl url;  // the window's first page
  std::string title;
  double width = 800, height = 600;
  std::optional<double> min_width, min_height, max_width, max_height, x, y;
  bool create = true, visible = true, focus = true, focusable = true, resizable = true,
       maximizable = true, minimizable = true, closable = true, decorations = true, shadow = true,
       drag_drop_enabled = true, allow_link_preview = true, general_autofill_enabled = true;
  bool center = false, fullscreen = false, maximized = false, transparent = false,
       always_on_top = false, always_on_bottom = false, skip_taskbar = false,
       content_protected = false, visible_on_all_workspaces = false, incognito = false,
       zoom_hotkeys_enabled = false, browser_extensions_enabled = false,
       use_https_scheme = false, javascript_disabled = false;
  std::optional<bool> devtools, background_throttling;
  std::optional<std::string> theme, background_color, user_agent, data_directory;

  friend bool operator==(const WindowConfig&, const WindowConfig&) = default;
};

struct IconImage {
  std::vector<std::uint8_t> png;  // encoded PNG
  int width = 0;
  int height = 0;
};

struct PackageInfo {
  std::string name;
  semver::Version version;
  std::string authors;
  std::string description;
  std::string build_package_name;
};

struct ApplicationContext {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::vector<WindowConfig> windows;
  std::optional<std::string> content_security_policy;
  std::string frontend_dist;
  std::vector<std::string> bundle_icons;
  std::map<std::string, nlohmann::json> plugin_settings;
  assets::EmbeddedAssetTable assets;
  std::optional<IconImage> default_window_icon;
  PackageInfo package_info;
  acl::PermissionAuthority permissions;
};

// Builds the record; every failure inside is fatal.
ApplicationContext build_generated_context(assets::EmbeddedAssetTable assets);

// Steps of build_generated_context that parse a compiled-in value; a failure is fatal.
url::ParsedUrl parse_window_address(std::string_view text);
semver::Version parse_package_version(std::string_view text);

}  // namespace plovix::config
