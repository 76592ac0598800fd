/*
 * Assembles the application's configuration record from compiled-in settings: one main window, the
 * updater plug-in's settings, bundle icon paths, package info and a permission authority built
 * from the catalogue and the grants. The two parse steps go through expect_or_die, so a malformed
 * compiled-in address or version ends the process instead of leaving a half-built record. The
 * asset table is taken by value and moved into the record. The window icon is optional, and its
 * absence is not an error.
 */
#include "config/app_context.h"

#include <utility>

#include "config/catalogue.h"
#include "config/expect.h"
#include "config/grants.h"
#include "platform/assets/window_icon.h"
#include "plovix/settings.h"

namespace plovix::config {

namespace {

// Reserves the exact total length and then appends. With an empty third part it is a two-way join,
// as in the package description built below.
std::string join(std::string_view a, std::string_view b, std::string_view c) {
  std::string out;
  out.reserve(a.size() + b.size() + c.size());
  out.append(a).append(b).append(c);
  return out;
}

WindowConfig main_window() {
  WindowConfig window;
  window.label = "main";
  window.url = parse_window_address(join("https://", settings::web_host, "/app"));
  window.title = std::string(settings::product_name);
  window.width = 1200;
  window.height = 800;
  window.min_width = 800;
  window.min_height = 500;
  return window;
}

nlohmann::json updater_settings() {
  nlohmann::json updater = nlohmann::json::object();
  // The "{{target}}" and "{{arch}}" braces stay literal in this string; nothing here substitutes
  // them.
  updater["endpoints"] = nlohmann::json::array(
      {join("https://", settings::update_feed_host, "/downloads/updates/{{target}}-{{arch}}.json")});
  updater["pubkey"] = std::string(settings::updater_public_key);
  updater["windows"] = nlohmann::json{{"installMode", "passive"}};
  return updater;
}

// Copies the loaded PNG bytes into an owned vector. If no icon loads, the result is nullopt rather
// than a failure.
std::optional<IconImage> default_window_icon() {
  auto icon = assets::load_default_window_icon();
  if (!icon) return std::nullopt;
  return IconImage{
      .png = {icon->png.begin(), icon->png.end()},
      .width = icon->width,
      .height = icon->height,
  };
}

}  // namespace

url::ParsedUrl parse_window_address(std::string_view text) {
  return expect_or_die(url::parse_url(text));
}

semver::Version parse_package_version(std::string_view text) {
  return expect_or_die(semver::parse_version(text));
}

ApplicationContext build_generated_context(assets::EmbeddedAssetTable assets) {
  ApplicationContext context;
  context.product_name = std::string(settings::product_name);
  context.version = std::string(settings::package_version);
  context.identifier = std::string(settings::identifier);

  context.windows.push_back(main_window());

  // No content security policy is set.
  context.content_security_policy = std::nullopt;
  context.frontend_dist = "../dist";
  context.bundle_icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
                          "icons/icon.icns", "icons/icon.ico"};

  context.plugin_settings.emplace("updater", updater_settings());

  context.assets = std::move(assets);

  context.default_window_icon = default_window_icon();

  context.package_info = PackageInfo{
      .name = std::string(settings::product_name),
      .version = parse_package_version(settings::package_version),
      .authors = "Plovix",
      .description = join(settings::product_name, " desktop client", ""),
      .build_package_name = "plovix-desktop",
  };

  // Building the grants compiles window patterns, and any pattern that fails to compile ends the
  // process. Both parts are then moved into the authority.
  auto catalogue = build_permission_catalogue();
  auto grants = build_resolved_grants();
  context.permissions = acl::PermissionAuthority(std::move(catalogue), std::move(grants));
  return context;
}

}  // namespace plovix::config
