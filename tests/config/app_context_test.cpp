/*
 * Tests the record that build_generated_context assembles: identity, the single main window, the
 * updater's plugin settings, the parsed package version, the window icon and the permission
 * authority. They also test that the parse helpers end the process with a one-line fatal message
 * on bad input. Each test builds its own record through build, which hands over a static asset
 * table.
 */
#include "config/app_context.h"

#include <gtest/gtest.h>

#include <string>

#include "config/grants.h"
#include "platform/assets/window_icon.h"
#include "plovix/settings.h"

namespace plovix::config {
namespace {

// Copied once into a std::string so it can be joined to other text and compared.
const std::string web_host(settings::web_host);

// A table whose identity survives the move into the record.
constexpr std::uint8_t stored_bytes[] = {1, 2, 3};
// Static storage, so the first test can expect the record's entries to point at this same array.
const assets::MapEntry entries[] = {{"/probe", stored_bytes}};

ApplicationContext build() {
  assets::EmbeddedAssetTable table;
  table.assets.entries = entries;
  return build_generated_context(std::move(table));
}

TEST(GeneratedContext, HoldsIdentityAndTheOneMainWindow) {
  auto context = build();
  EXPECT_EQ(context.product_name, "Plovix");
  EXPECT_EQ(context.version, "1.1.5");
  EXPECT_EQ(context.identifier, "com.plovix.desktop");

  ASSERT_EQ(context.windows.size(), 1u);
  const auto& window = context.windows[0];
  EXPECT_EQ(window.label, "main");
  EXPECT_EQ(window.url.href(), "https://" + web_host + "/app");
  EXPECT_EQ(window.url.scheme(), "https");
  EXPECT_EQ(window.url.host(), std::optional<std::string_view>(web_host));
  EXPECT_EQ(window.url.path(), "/app");

  // Apart from these, the window keeps every default of the shell.
  WindowConfig expected;
  // Copying the address makes the comparison below test only the other fields against the shell's
  // defaults.
  expected.url = window.url;
  expected.title = "Plovix";
  expected.width = 1200;
  expected.height = 800;
  expected.min_width = 800;
  expected.min_height = 500;
  EXPECT_EQ(window, expected);

  EXPECT_FALSE(context.content_security_policy);
  EXPECT_EQ(context.frontend_dist, "../dist");
  EXPECT_EQ(context.bundle_icons,
            (std::vector<std::string>{"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
                                      "icons/icon.icns", "icons/icon.ico"}));
  // A pointer comparison: the entries must still be this file's array, not a copy of it.
  EXPECT_EQ(context.assets.assets.entries.data(), entries);
}

TEST(GeneratedContext, OnlyTheUpdaterHasPluginSettings) {
  auto context = build();
  // Exactly one entry, so the checks below of other plugin names only repeat that count.
  ASSERT_EQ(context.plugin_settings.size(), 1u);
  ASSERT_TRUE(context.plugin_settings.contains("updater"));
  EXPECT_FALSE(context.plugin_settings.contains("opener"));
  EXPECT_FALSE(context.plugin_settings.contains("plovix-navigation"));

  const std::string feed = "https://" + std::string(settings::update_feed_host) +
                           "/downloads/updates/{{target}}-{{arch}}.json";
  const auto expected = nlohmann::json::parse(R"({"endpoints": [")" + feed + R"("], "pubkey": ")" +
                                              std::string(settings::updater_public_key) +
                                              R"(", "windows": {"installMode": "passive"}})");
  const auto& updater = context.plugin_settings.at("updater");
  EXPECT_EQ(updater, expected);
  // Comparing the serialised text as well checks that the two values dump the same way, not only
  // that they compare equal.
  EXPECT_EQ(updater.dump(), expected.dump());
  // The public key is the Base64 text of a two-line minisign key file.
  EXPECT_EQ(updater.at("pubkey").get<std::string>().size(), 152u);
}

TEST(GeneratedContext, HoldsTheVersionAsTextAndParsed) {
  auto context = build();
  const auto& package = context.package_info;
  EXPECT_EQ(package.name, "Plovix");
  EXPECT_EQ(package.version.major, 1u);
  EXPECT_EQ(package.version.minor, 1u);
  EXPECT_EQ(package.version.patch, 5u);
  EXPECT_TRUE(package.version.pre_release.empty());
  EXPECT_EQ(semver::to_text(package.version), "1.1.5");
  // The text form of the parsed version must equal the version text the record keeps.
  EXPECT_EQ(semver::to_text(package.version), context.version);
  EXPECT_EQ(package.authors, "Plovix");
  EXPECT_EQ(package.description, "Plovix desktop client");
  EXPECT_EQ(package.build_package_name, "plovix-desktop");
}

TEST(GeneratedContext, CopiesTheDefaultWindowIconWhenThereIsOne) {
  auto context = build();
  auto icon = assets::load_default_window_icon();
  // The icon may be missing. The record must have one exactly when the loader returns one.
  ASSERT_EQ(context.default_window_icon.has_value(), icon.has_value());
  if (icon) {
    // The loader's bytes are copied into a vector so that they can be compared with the record's
    // bytes.
    EXPECT_EQ(context.default_window_icon->png,
              std::vector<std::uint8_t>(icon->png.begin(), icon->png.end()));
    EXPECT_EQ(context.default_window_icon->width, icon->width);
    EXPECT_EQ(context.default_window_icon->height, icon->height);
  }
}

TEST(GeneratedContext, KeepsThePermissionAuthority) {
  auto context = build();
  EXPECT_EQ(context.permissions.catalogue().size(), 13u);
  EXPECT_EQ(context.permissions.grants().allowed_commands.size(), 93u);
  // A local caller with an empty page address is allowed this window command.
  acl::CommandCaller local{.local = true, .page_url = "", .window_label = "main", .webview_label = "main"};
  EXPECT_TRUE(context.permissions.check("plugin:window|title", local));
  const std::string page = context.windows[0].url.href().data();
  // A remote caller at the main window's own address is refused the same command.
  acl::CommandCaller service{.local = false, .page_url = page, .window_label = "main", .webview_label = "main"};
  auto refused = context.permissions.check("plugin:window|title", service);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text, "Command plugin:window|title not allowed by ACL");
}


TEST(GeneratedContextDeathTest, FailedChecksEndTheProcessWithOneLine) {
  // The threadsafe style runs each death statement in a fresh run of the test binary.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // A leading zero is not allowed in a semantic version. The regex needs the bad text in the
  // message and the whole output on one line.
  EXPECT_DEATH(parse_package_version("01.1.5"),
               "^plovix: fatal: unexpected error: [^\n]*01\\.1\\.5[^\n]* at "
               "config/app_context\\.cpp:[0-9]+:[0-9]+\n$");
  // An address with a scheme but no host.
  EXPECT_DEATH(parse_window_address("https://"),
               "^plovix: fatal: unexpected error: [^\n]+ at config/app_context\\.cpp:[0-9]+:[0-9]+\n$");
  // An empty pattern, which compile_label_pattern also refuses.
  EXPECT_DEATH(compile_window_pattern(""),
               "^plovix: fatal: unexpected error: [^\n]+ at config/grants\\.cpp:[0-9]+:[0-9]+\n$");
}

// The same helpers return their values, without ending the process, when the input is valid.
TEST(GeneratedContextDeathTest, GoodValuesPass) {
  EXPECT_EQ(semver::to_text(parse_package_version("1.1.5")), "1.1.5");
  EXPECT_EQ(parse_window_address("https://" + web_host + "/app").href(), "https://" + web_host + "/app");
  EXPECT_TRUE(compile_window_pattern("main").matches("main"));
}

}  // namespace
}  // namespace plovix::config
