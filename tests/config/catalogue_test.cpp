/*
 * Checks the permission catalogue that build_permission_catalogue returns. The tests cover which
 * namespaces it holds and how many permissions each has, the allow-/deny- naming rule with its
 * twins, the single scoped permission, the iteration order of identifiers, and the contents and
 * order of each default set. All tests share one catalogue through catalogue(). manifest() looks
 * up a namespace; on a miss it records a failure and returns an empty manifest, so later checks
 * fail instead of reading past the end.
 */
#include "config/catalogue.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

namespace plovix::config {
namespace {

const acl::Catalogue& catalogue() {
  // Function-local static: built on the first call and then shared by every test in this file, so
  // no test sees a rebuilt catalogue.
  static const acl::Catalogue c = build_permission_catalogue();
  return c;
}

const acl::NamespaceManifest& manifest(const std::string& ns) {
  auto it = catalogue().find(ns);
  EXPECT_NE(it, catalogue().end()) << ns;
  // Static, so the reference returned on a miss outlives the call.
  static const acl::NamespaceManifest empty;
  return it == catalogue().end() ? empty : it->second;
}

// Returns identifiers in the manifest's iteration order, which IdentifiersStandInByteOrder reads
// as positions.
std::vector<std::string> keys(const acl::NamespaceManifest& m) {
  std::vector<std::string> out;
  for (const auto& [id, _] : m.permissions) out.push_back(id);
  return out;
}

// Turns a snake_case command into the dash form used in identifiers, e.g. set_max_size becomes
// set-max-size, so a command can be compared with an identifier suffix.
std::string with_dashes(std::string s) {
  std::replace(s.begin(), s.end(), '_', '-');
  return s;
}

TEST(PermissionCatalogue, HasEveryNamespaceWithItsPermissionCount) {
  // The comparison includes order: the catalogue must iterate its namespaces in exactly this
  // sequence.
  const std::vector<std::pair<std::string, std::size_t>> expected = {
      {"core", 0},        {"core:app", 32},   {"core:event", 8},      {"core:image", 10},
      {"core:menu", 44},  {"core:path", 16},  {"core:resources", 2},  {"core:tray", 24},
      {"core:webview", 36}, {"core:window", 158}, {"dialog", 10},     {"opener", 7},
      {"updater", 8},
  };
  std::vector<std::pair<std::string, std::size_t>> actual;
  std::size_t total = 0;
  for (const auto& [ns, m] : catalogue()) {
    actual.emplace_back(ns, m.permissions.size());
    total += m.permissions.size();
  }
  EXPECT_EQ(actual, expected);
  // The counts above sum to 355 (32+8+10+44+16+2+24+36+158+10+7+8); the total is checked on its
  // own as well.
  EXPECT_EQ(total, 355u);
}

// Every permission follows the naming rule, bar the stated exceptions.
TEST(PermissionCatalogue, PermissionsFollowTheNamingRule) {
  for (const auto& [ns, m] : catalogue()) {
    for (const auto& [id, p] : m.permissions) {
      SCOPED_TRACE(ns + " " + id);
      // The map key and the permission's own identifier must agree.
      EXPECT_EQ(p.identifier, id);
      EXPECT_FALSE(p.scope_deny);
      // The scoped permission has no commands and no deny twin, so the rules after this line would
      // fail for it.
      if (ns == "opener" && id == "allow-default-urls") continue;  // checked below
      EXPECT_FALSE(p.scope_allow);
      bool allow = id.starts_with("allow-");
      // ASSERT stops the test at the first id with neither prefix, because the suffix extraction
      // below assumes one.
      ASSERT_TRUE(allow || id.starts_with("deny-"));
      const auto& named = allow ? p.commands_allowed : p.commands_denied;
      const auto& other = allow ? p.commands_denied : p.commands_allowed;
      // Exactly one command per permission, on the side that matches its prefix.
      ASSERT_EQ(named.size(), 1u);
      EXPECT_TRUE(other.empty());
      // 6 and 5 are the lengths of "allow-" and "deny-"; e.g. "deny-set-focus" gives the suffix
      // "set-focus".
      std::string suffix = id.substr(allow ? 6 : 5);
      // Dialog's ask and confirm are aliases that name the message command rather than a command
      // of their own name.
      if (ns == "dialog" && (suffix == "ask" || suffix == "confirm"))
        EXPECT_EQ(named[0], "message");
      else
        EXPECT_EQ(with_dashes(named[0]), suffix);
      // Every permission has its twin of the other kind.
      std::string twin = (allow ? "deny-" : "allow-") + suffix;
      // e.g. allow-set-focus needs deny-set-focus. Pairing by suffix gives equal allow and deny
      // halves, 79 each in core:window.
      EXPECT_TRUE(m.permissions.contains(twin)) << twin;
    }
  }
}

// Pins allow-default-urls as a command-free allow scope with four URL patterns, then shows that no
// other permission carries scope_allow.
TEST(PermissionCatalogue, TheOnlyScopeIsTheOpenersDefaultUrls) {
  const auto& opener = manifest("opener");
  auto it = opener.permissions.find("allow-default-urls");
  ASSERT_NE(it, opener.permissions.end());
  const auto& p = it->second;
  EXPECT_TRUE(p.commands_allowed.empty());
  EXPECT_TRUE(p.commands_denied.empty());
  ASSERT_TRUE(p.scope_allow);
  const std::vector<nlohmann::json> expected = {
      {{"url", "mailto:*"}}, {{"url", "tel:*"}}, {{"url", "http://*"}}, {{"url", "https://*"}}};
  EXPECT_EQ(*p.scope_allow, expected);
  EXPECT_FALSE(opener.permissions.contains("deny-default-urls"));

  std::size_t scoped = 0;
  for (const auto& [ns, m] : catalogue())
    for (const auto& [id, perm] : m.permissions) scoped += perm.scope_allow.has_value();
  EXPECT_EQ(scoped, 1u);

  std::size_t allows = 0;
  for (const auto& [id, perm] : opener.permissions) allows += id.starts_with("allow-");
  // Opener's 7 permissions are allow-default-urls plus three allow/deny pairs, hence four allows.
  EXPECT_EQ(allows, 4u);
}

TEST(PermissionCatalogue, DialogAskAndConfirmAllowMessage) {
  const auto& dialog = manifest("dialog");
  for (const char* id : {"allow-ask", "allow-confirm", "allow-message"}) {
    SCOPED_TRACE(id);
    ASSERT_TRUE(dialog.permissions.contains(id));
    EXPECT_EQ(dialog.permissions.at(id).commands_allowed, std::vector<std::string>{"message"});
  }
  // No identifier joins an alias with its command's name.
  EXPECT_FALSE(dialog.permissions.contains("allow-ask-message"));
}

TEST(PermissionCatalogue, IdentifiersStandInByteOrder) {
  // Our shell's version command must sort between these two for the stated orders to hold.
  auto app = keys(manifest("core:app"));
  // Index of id in the key list, or the list size if it is absent, so a missing id fails the
  // equalities instead of crashing.
  auto at = [&](const char* id) { return std::find(app.begin(), app.end(), id) - app.begin(); };
  // These three must sit next to each other in this order.
  EXPECT_EQ(at("allow-toolkit-version"), at("allow-supports-multiple-windows") + 1);
  EXPECT_EQ(at("allow-version"), at("allow-toolkit-version") + 1);

  auto window = keys(manifest("core:window"));
  ASSERT_EQ(window.size(), 158u);
  EXPECT_EQ(window.front(), "allow-activity-name");
  // 158 = 79 allows followed by 79 denies; index 78 is the last allow.
  EXPECT_EQ(window[78], "allow-unminimize");  // every allow- before every deny-
  EXPECT_EQ(window[79], "deny-activity-name");
  EXPECT_EQ(window.back(), "deny-unminimize");
  auto wat = [&](const char* id) { return std::find(window.begin(), window.end(), id) - window.begin(); };
  // "set-focus" is a prefix of "set-focusable", so byte order puts it directly before it.
  EXPECT_EQ(wat("allow-set-focusable"), wat("allow-set-focus") + 1);
  // '-' (0x2D) sorts below 'i' (0x69), so set-max-size comes before set-maximizable.
  EXPECT_LT(wat("allow-set-max-size"), wat("allow-set-maximizable"));
}

// Default sets are compared as vectors, so their member order is part of what is checked.
TEST(PermissionCatalogue, DefaultSetsKeepTheirStoredOrder) {
  for (const auto& [ns, m] : catalogue()) {
    SCOPED_TRACE(ns);
    ASSERT_TRUE(m.default_set);
    EXPECT_EQ(m.default_set->identifier, "default");
    EXPECT_TRUE(m.default_set->description.empty());
    EXPECT_TRUE(m.permission_sets.empty());
    EXPECT_FALSE(m.global_scope_schema);
    for (const auto& member : m.default_set->members) {
      if (ns == "core") {
        // Core's members are qualified as "<namespace>:default"; dropping the 8 characters of
        // ":default" must leave a catalogue namespace, e.g. core:path:default gives core:path.
        ASSERT_TRUE(member.ends_with(":default")) << member;
        EXPECT_TRUE(catalogue().contains(member.substr(0, member.size() - 8))) << member;
      } else {
        EXPECT_TRUE(m.permissions.contains(member)) << member;
        // Non-core default sets only grant; they never deny.
        EXPECT_TRUE(member.starts_with("allow-")) << member;
      }
    }
  }

  using Members = std::vector<std::string>;
  EXPECT_EQ(manifest("core").default_set->members,
            (Members{"core:path:default", "core:event:default", "core:window:default",
                     "core:webview:default", "core:app:default", "core:image:default",
                     "core:resources:default", "core:menu:default", "core:tray:default"}));
  EXPECT_EQ(manifest("core:app").default_set->members,
            (Members{"allow-version", "allow-name", "allow-toolkit-version", "allow-identifier",
                     "allow-bundle-type", "allow-register-listener", "allow-remove-listener",
                     "allow-supports-multiple-windows"}));
  EXPECT_EQ(manifest("core:path").default_set->members,
            (Members{"allow-resolve-directory", "allow-resolve", "allow-normalize", "allow-join",
                     "allow-dirname", "allow-extname", "allow-basename", "allow-is-absolute"}));
  EXPECT_EQ(manifest("dialog").default_set->members,
            (Members{"allow-message", "allow-save", "allow-open"}));
  EXPECT_EQ(manifest("opener").default_set->members,
            (Members{"allow-open-url", "allow-reveal-item-in-dir", "allow-default-urls"}));
  EXPECT_EQ(manifest("core:webview").default_set->members,
            (Members{"allow-get-all-webviews", "allow-webview-position", "allow-webview-size",
                     "allow-internal-toggle-devtools"}));
  // These 28 are the window commands that grants_test counts for main.
  EXPECT_EQ(manifest("core:window").default_set->members.size(), 28u);
}

// For these namespaces the default set is exactly the set of allow- permissions, in any order.
TEST(PermissionCatalogue, FullDefaultSetsHoldEveryAllowPermission) {
  for (const char* ns : {"core:event", "core:image", "core:menu", "core:path", "core:resources",
                         "core:tray", "updater"}) {
    SCOPED_TRACE(ns);
    const auto& m = manifest(ns);
    std::set<std::string> allows;
    for (const auto& [id, p] : m.permissions)
      if (id.starts_with("allow-")) allows.insert(id);
    const auto& members = m.default_set->members;
    EXPECT_EQ(std::set<std::string>(members.begin(), members.end()), allows);
    // Set equality alone would hide a repeated member; equal sizes rule that out.
    EXPECT_EQ(members.size(), allows.size());  // no duplicates
  }
}

}  // namespace
}  // namespace plovix::config
