/*
 * Checks that assemble_app_builder registers four plug-ins in a fixed order, with ours second.
 * Ours carries the client-cookie script for "windows-app" in the main frame only and a navigation
 * hook. The setup hook looks up the main window.
 */
#include "src/lib/run.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "src/lib/navigation.h"
#include "tests/lib/fake_platform.h"

namespace plovix {
namespace {

TEST(AssembleAppBuilder, FourPluginsInOrderWithOursSecondAndTheSetupHook) {
  shell::AppBuilder builder = assemble_app_builder();

  std::vector<std::string> names;
  for (const auto& plugin : builder.plugins) names.push_back(plugin.description.name);
  EXPECT_EQ(names, (std::vector<std::string>{"opener", "plovix-navigation", "dialog", "updater"}));
  ASSERT_EQ(builder.plugins.size(), 4u);
  EXPECT_FALSE(builder.plugins[0].description.scripts.empty()) << "link clicks are on";

  const auto& ours = builder.plugins[1].description;
  ASSERT_EQ(ours.scripts.size(), 1u);
  EXPECT_EQ(ours.scripts[0].source, format_client_cookie_script("windows-app"));
  EXPECT_TRUE(ours.scripts[0].main_frame_only);
  ASSERT_TRUE(ours.on_navigation);

  // The registered hook is the policy: an outside address is refused and handed off.
  testing::FakePlatform platform(/*with_main_window=*/false);
  // An outside address is refused, and the hook passes it to the app's opener.
  EXPECT_FALSE(ours.on_navigation(*platform.app->webview, *url::parse_url("https://elsewhere.example/")));
  EXPECT_EQ(platform.app->opener.opened, std::vector<std::string>{"https://elsewhere.example/"});

  ASSERT_TRUE(builder.setup);
  EXPECT_TRUE(builder.setup(*platform.app));
  // With no main window, the window lookup is the last thing the hook logs.
  EXPECT_EQ(platform.log.whats().back(), "window_by_label main") << "the setup hook looks up main";
}

}  // namespace
}  // namespace plovix
