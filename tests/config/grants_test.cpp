/*
 * Checks the grants that build_resolved_grants returns against an independent resolution of the
 * catalogue, then checks a PermissionAuthority built from both. resolve_main_window_grant rebuilds
 * the expected keys. It expands core's default set into each core namespace's default set and adds
 * opener's allow-open-url. command_key gives the key form that the authority checks. The
 * MainWindowCheck fixture supplies callers from local pages or the web service page, and it
 * asserts the exact refusal text.
 */
#include "config/grants.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "config/catalogue.h"
#include "plovix/settings.h"

namespace plovix::config {
namespace {

const acl::ResolvedGrants& grants() {
  // Built once and shared by every test in this file.
  static const acl::ResolvedGrants g = build_resolved_grants();
  return g;
}

// The command key of `command` in catalogue namespace `ns`: core namespaces drop "core:".
std::string command_key(const std::string& ns, const std::string& command) {
  // e.g. ("core:window", "set_title") gives "plugin:window|set_title" and ("opener", "open_url")
  // gives "plugin:opener|open_url"; 5 is the length of "core:".
  std::string name = ns.starts_with("core:") ? ns.substr(5) : ns;
  return "plugin:" + name + "|" + command;
}

// What the window `main` is given: the nine core default sets (through core's own default set)
// and the opener's allow-open-url, resolved against the catalogue.
std::set<std::string> resolve_main_window_grant(const acl::Catalogue& catalogue) {
  // A set drops commands reached through more than one permission and sorts the keys.
  // allowed_commands must iterate in the same order.
  std::set<std::string> keys;
  // Only commands_allowed counts; deny lists and scopes play no part in this grant.
  auto grant_permission = [&](const std::string& ns, const std::string& id) {
    const auto& permission = catalogue.at(ns).permissions.at(id);
    for (const auto& command : permission.commands_allowed) keys.insert(command_key(ns, command));
  };
  for (const auto& qualified : catalogue.at("core").default_set->members) {
    // rfind keeps everything before the last colon, so "core:path:default" gives "core:path".
    std::string ns = qualified.substr(0, qualified.rfind(':'));
    for (const auto& id : catalogue.at(ns).default_set->members) grant_permission(ns, id);
  }
  grant_permission("opener", "allow-open-url");
  return keys;
}

TEST(ResolvedGrants, AreExactlyTheResolutionOfTheDefaultSets) {
  auto resolved = resolve_main_window_grant(build_permission_catalogue());
  std::vector<std::string> expected(resolved.begin(), resolved.end());
  std::vector<std::string> actual;
  for (const auto& [key, list] : grants().allowed_commands) actual.push_back(key);
  // Compares keys only, in order; what each key holds is checked in the next test.
  EXPECT_EQ(actual, expected);
}

TEST(ResolvedGrants, HoldNinetyThreeLocalGrantsForMain) {
  const auto& g = grants();
  // 93 is the sum of the per-namespace counts below: 8+4+5+22+1+8+1+12+4+28.
  ASSERT_EQ(g.allowed_commands.size(), 93u);
  EXPECT_EQ(g.allowed_commands.begin()->first, "plugin:app|bundle_type");
  EXPECT_EQ(g.allowed_commands.rbegin()->first, "plugin:window|title");
  EXPECT_TRUE(g.denied_commands.empty());
  EXPECT_TRUE(g.command_scopes.empty());
  EXPECT_TRUE(g.global_scopes.empty());
  EXPECT_FALSE(g.checks_app_commands);

  std::map<std::string, int> per_namespace;
  for (const auto& [key, list] : g.allowed_commands) {
    SCOPED_TRACE(key);
    ASSERT_TRUE(key.starts_with("plugin:"));
    auto bar = key.find('|');
    ASSERT_NE(bar, std::string::npos);
    // 7 skips "plugin:"; e.g. "plugin:app|version" counts toward "app".
    ++per_namespace[key.substr(7, bar - 7)];
    // Each key holds one grant: local callers only, the single window pattern main, no webview
    // pattern and no scope.
    ASSERT_EQ(list.size(), 1u);
    const auto& grant = list[0];
    EXPECT_TRUE(grant.caller_context.local);
    EXPECT_TRUE(grant.caller_context.remote_pattern.empty());
    ASSERT_EQ(grant.window_patterns.size(), 1u);
    EXPECT_EQ(grant.window_patterns[0].text(), "main");
    EXPECT_TRUE(grant.webview_patterns.empty());
    EXPECT_FALSE(grant.scope_reference);
  }
  const std::map<std::string, int> expected = {
      {"app", 8},  {"event", 4},     {"image", 5}, {"menu", 22},    {"opener", 1},
      {"path", 8}, {"resources", 1}, {"tray", 12}, {"webview", 4}, {"window", 28},
  };
  EXPECT_EQ(per_namespace, expected);
}

class MainWindowCheck : public ::testing::Test {
 protected:
  // A local caller whose window and webview labels are both the given label.
  static acl::CommandCaller local(std::string_view window) {
    return {.local = true, .page_url = "plovix://localhost/index.html", .window_label = window,
            .webview_label = window};
  }
  static acl::CommandCaller service_page() {
    // Built once; a page on the configured web host, marked as not local.
    static const std::string url = "https://" + std::string(settings::web_host) + "/app";
    return {.local = false, .page_url = url, .window_label = "main", .webview_label = "main"};
  }
  static void expect_refused(const Result<void>& r, const std::string& command) {
    // ASSERT returns only from this helper, so the calling test keeps checking the remaining
    // commands.
    ASSERT_FALSE(r) << command;
    EXPECT_EQ(r.error().text, "Command " + command + " not allowed by ACL");
  }

  // Each test gets a fresh authority from a newly built catalogue and grants.
  acl::PermissionAuthority authority{build_permission_catalogue(), build_resolved_grants()};
};

TEST_F(MainWindowCheck, LocalPagesOfMainMayCallEveryGrantedCommand) {
  for (const auto& [key, list] : grants().allowed_commands)
    EXPECT_TRUE(authority.check(key, local("main"))) << key;
}

TEST_F(MainWindowCheck, ServicePagesAndOtherWindowsAreRefused) {
  for (const char* command : {"plugin:window|title", "plugin:opener|open_url", "plugin:app|version"}) {
    expect_refused(authority.check(command, service_page()), command);
    // Window matching is exact and case-sensitive: a prefix, a suffix, a case change, an empty
    // label and a trailing space all miss "main".
    for (const char* label : {"main2", "Main", "mai", "", "xmain", "main "})
      expect_refused(authority.check(command, local(label)), command);
  }
}

TEST_F(MainWindowCheck, EveryCommandOutsideTheGrantIsRefused) {
  auto catalogue = build_permission_catalogue();
  // The complement of the grant: any command that some permission allows but main's grant lacks
  // must be refused.
  auto granted = resolve_main_window_grant(catalogue);
  std::size_t refused = 0;
  for (const auto& [ns, m] : catalogue) {
    for (const auto& [id, p] : m.permissions) {
      for (const auto& command : p.commands_allowed) {
        auto key = command_key(ns, command);
        if (granted.contains(key)) continue;
        expect_refused(authority.check(key, local("main")), key);
        ++refused;
      }
    }
  }
  // Ensures the loop checked at least one command.
  EXPECT_GT(refused, 0u);
  // Also refused: commands of permissions outside the grant, a truncated command, a capitalised
  // namespace and the unstripped "core:" form.
  for (const char* key : {"plugin:dialog|message", "plugin:updater|check", "plugin:window|close",
                          "plugin:opener|open_path", "plugin:opener|reveal_item_in_dir",
                          "plugin:window|titl", "plugin:Window|title", "plugin:core:window|title"})
    expect_refused(authority.check(key, local("main")), key);
}

TEST_F(MainWindowCheck, AppCommandsPassOnlyFromLocalPages) {
  EXPECT_TRUE(authority.check("save_bookmark", local("main")));
  // An app command, which has no plugin: prefix, passes from any local window, even one outside
  // the grant, but not from the remote service page.
  EXPECT_TRUE(authority.check("save_bookmark", local("other")));
  expect_refused(authority.check("save_bookmark", service_page()), "save_bookmark");
}

}  // namespace
}  // namespace plovix::config
