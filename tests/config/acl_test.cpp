/*
 * Tests for the access-control layer: the round trip between plugin command keys and their parts,
 * the compiling and matching of window and webview label patterns, and the answers of
 * PermissionAuthority::check over a small fixed grant table. The helpers grant, local_caller and
 * remote_caller build the inputs for that table and for the callers. Each of these helpers
 * compiles its labels through pattern, so a bad pattern fails the test at the point where the
 * table is built. The tests also pin the single error text the authority gives for every refusal,
 * whichever rule refused.
 */
#include "platform/acl/acl.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>

#include "platform/acl/command_key.h"

#include "plovix/settings.h"

namespace plovix::acl {
namespace {

// Every key that parses must format back to exactly its own text, so the parser may not change
// case or strip anything.
TEST(PluginCommandKey, FormatsAndParsesBack) {
  EXPECT_EQ(plugin_command_key("dialog", "message"), "plugin:dialog|message");
  struct Case {
    const char* key;
    // A null value means the key must be refused; a pair gives the plugin and command parts it
    // must split into.
    std::optional<std::pair<std::string_view, std::string_view>> parsed;
  };
  const Case cases[] = {
      {"plugin:dialog|message", {{"dialog", "message"}}},
      {"plugin:a|b|c", {{"a", "b|c"}}},  // split at the first bar only
      {"plugin:|", {{"", ""}}},          // empty parts parse; the lookup refuses them
      {"plugin:dialog", std::nullopt},   // no bar
      {"dialog|message", std::nullopt},  // an application command
      {"Plugin:dialog|message", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    auto key = parse_plugin_command_key(c.key);
    // ASSERT stops the test when only one side has a value, so c.parsed is only dereferenced below
    // when both sides have one.
    ASSERT_EQ(key.has_value(), c.parsed.has_value());
    if (!key) continue;
    EXPECT_EQ(key->plugin, c.parsed->first);
    EXPECT_EQ(key->command, c.parsed->second);
    // For example "plugin:a|b|c" splits into "a" and "b|c", and formatting those gives
    // "plugin:a|b|c" again.
    EXPECT_EQ(plugin_command_key(key->plugin, key->command), c.key);
  }
}

// Records a non-fatal failure for a pattern that does not compile and returns a default
// LabelPattern, so the calling test keeps running.
LabelPattern pattern(std::string_view text) {
  auto p = compile_label_pattern(text);
  EXPECT_TRUE(p) << text;
  return p.value_or(LabelPattern{});
}

TEST(LabelPattern, RefusesEmptyAndReservedSyntax) {
  for (const char* text : {"", "ma[in]", "main{,2}", "ma\\in", "ma\tin", "main\n"}) {
    SCOPED_TRACE(text);
    auto p = compile_label_pattern(text);
    ASSERT_FALSE(p);
    // A refusal must carry a non-empty reason that fits on a single line.
    EXPECT_FALSE(p.error().text.empty());
    EXPECT_EQ(p.error().text.find('\n'), std::string::npos);
  }
}

TEST(LabelPattern, MatchesWholeLabelsCaseSensitively) {
  struct Case {
    const char* pattern;
    const char* label;
    bool matches;
  };
  // The table expects "*" to match any run of characters, including none, and "?" to match exactly
  // one character. The whole label must match, so a pattern is never a prefix match.
  const Case cases[] = {
      {"main", "main", true},
      {"main", "main2", false},   // no prefix match
      {"main", "mai", false},
      {"main", "Main", false},    // case counts
      {"main", "", false},
      {"main", "xmain", false},
      {"*", "", true},
      {"*", "anything-at:all", true},
      {"ma*", "main", true},
      {"ma*", "ma", true},
      {"*in", "main", true},
      {"*in", "mainx", false},
      {"m?in", "main", true},
      {"m?in", "min", false},     // "?" is exactly one character
      {"m?in", "maain", false},
      {"a*b*c", "axxbyyc", true},
      {"a*b*c", "axxbyy", false},
      {"*a", "bab", false},
      {"*ab", "abab", true},      // needs backtracking past the first "ab"
      {"*ab", "aab", true},
      {"*?", "", false},
      {"?", "\xc3\xa9", true},     // one two-byte character
      {"??", "\xc3\xa9", false},
      {"\xc3\xa9*", "\xc3\xa9t\xc3\xa9", true},
      {"*?\xc3\xa9", "\xc3\xa9\xc3\xa9", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.pattern) + " ~ " + c.label);
    EXPECT_EQ(pattern(c.pattern).matches(c.label), c.matches);
    // text() must give back the source pattern unchanged.
    EXPECT_EQ(pattern(c.pattern).text(), c.pattern);
  }
}

// A local grant is given an empty remote pattern. A remote grant is given the URL pattern its
// caller's page must match as a whole.
CommandGrant grant(bool local, std::string remote, std::vector<std::string_view> windows,
                   std::vector<std::string_view> webviews = {}) {
  CommandGrant g;
  g.caller_context = CallerContext{.local = local, .remote_pattern = std::move(remote)};
  for (auto w : windows) g.window_patterns.push_back(pattern(w));
  for (auto w : webviews) g.webview_patterns.push_back(pattern(w));
  return g;
}

const std::string web_origin = "https://" + std::string(settings::web_host);
const std::string remote_page = web_origin + "/app";
// Only the host differs from remote_page, so a remote grant for web_origin must refuse it.
const std::string other_page = "https://not-" + std::string(settings::web_host) + "/app";
// Holds the whole of remote_page behind a leading "x", to show that a remote pattern is not
// matched as a substring.
const std::string prefixed_page = "x" + remote_page;

// The webview label is empty by default, so only the window pattern can grant unless a webview
// label is given.
CommandCaller local_caller(std::string_view window, std::string_view webview = "") {
  return CommandCaller{.local = true, .page_url = "plovix://localhost/index.html",
                       .window_label = window, .webview_label = webview};
}

CommandCaller remote_caller(std::string_view window, std::string_view url = remote_page) {
  // Uses the window label as the webview label as well.
  return CommandCaller{.local = false, .page_url = url, .window_label = window,
                       .webview_label = window};
}

// A small table that exercises every rule of the check.
PermissionAuthority fixture(bool checks_app_commands = false) {
  ResolvedGrants g;
  g.allowed_commands["plugin:a|local"].push_back(grant(true, "", {"main"}));
  // No caller uses the window label "nomatch", so this grant can pass only through its webview
  // pattern.
  g.allowed_commands["plugin:a|webview"].push_back(grant(true, "", {"nomatch"}, {"view-*"}));
  g.allowed_commands["plugin:a|remote"].push_back(grant(false, web_origin + "/*", {"main"}));
  g.allowed_commands["plugin:a|both"].push_back(grant(false, web_origin + "/*", {"main"}));
  // A second, local grant for any window. A local caller passes through it even though the first
  // grant is remote-only.
  g.allowed_commands["plugin:a|both"].push_back(grant(true, "", {"*"}));
  // Denied in every window: a deny's label patterns are not consulted.
  g.allowed_commands["plugin:a|denied"].push_back(grant(true, "", {"*"}));
  g.denied_commands["plugin:a|denied"].push_back(grant(true, "", {"elsewhere"}));
  // A remote deny does not touch local callers.
  g.allowed_commands["plugin:a|remote_denied"].push_back(grant(true, "", {"main"}));
  g.allowed_commands["plugin:a|remote_denied"].push_back(grant(false, "*", {"main"}));
  // A remote deny with no label patterns at all, which must still refuse every remote caller.
  g.denied_commands["plugin:a|remote_denied"].push_back(grant(false, "*", {}));
  // An application command with a local grant. The tests expect it to be consulted only when the
  // caller is remote or checks_app_commands is set.
  g.allowed_commands["app_granted"].push_back(grant(true, "", {"main"}));
  g.checks_app_commands = checks_app_commands;
  return PermissionAuthority({}, std::move(g));
}

TEST(PermissionAuthority, AppliesDenyThenCallerContextThenLabels) {
  struct Case {
    const char* why;
    std::string command;
    CommandCaller caller;
    bool allowed;
  };
  const Case cases[] = {
      {"local grant, matching window", "plugin:a|local", local_caller("main"), true},
      {"local grant, other window", "plugin:a|local", local_caller("main2"), false},
      {"local grant, remote page", "plugin:a|local", remote_caller("main"), false},
      {"webview pattern alone suffices", "plugin:a|webview", local_caller("x", "view-1"), true},
      {"neither label matches", "plugin:a|webview", local_caller("x", "other"), false},
      {"remote grant, matching page", "plugin:a|remote", remote_caller("main"), true},
      {"remote grant, other page", "plugin:a|remote",
       remote_caller("main", other_page), false},
      {"remote grant, pattern must match whole URL", "plugin:a|remote",
       remote_caller("main", prefixed_page), false},
      {"remote grant, local page", "plugin:a|remote", local_caller("main"), false},
      {"second grant applies", "plugin:a|both", local_caller("any"), true},
      {"deny wins whatever the labels", "plugin:a|denied", local_caller("main"), false},
      {"remote deny leaves local calls", "plugin:a|remote_denied", local_caller("main"), true},
      {"remote deny refuses remote calls", "plugin:a|remote_denied", remote_caller("main"), false},
      {"unknown command", "plugin:a|unknown", local_caller("main"), false},
      {"key is exact", "plugin:a|local ", local_caller("main"), false},
      {"app command, local page: unchecked", "anything", local_caller("nowhere"), true},
      {"app command, remote page: checked", "anything", remote_caller("main"), false},
      {"app command with grant, remote page", "app_granted", remote_caller("main"), false},
      {"prefix must be exact", "Plugin:a|local", remote_caller("main"), false},
  };
  auto authority = fixture();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    // One authority serves every case; check gives a value when the call is allowed and an error
    // when it is refused.
    auto r = authority.check(c.command, c.caller);
    EXPECT_EQ(r.has_value(), c.allowed);
    if (!r) {
      // The text is the same for a deny, for a wrong caller context, for labels that do not match
      // and for an unknown key.
      EXPECT_EQ(r.error().text, "Command " + c.command + " not allowed by ACL");
    }
  }
}

// With the flag set, an application command needs a grant: "anything" has none, and "app_granted"
// passes only in the window "main".
TEST(PermissionAuthority, ChecksAppCommandsWhenAsked) {
  auto authority = fixture(true);
  EXPECT_FALSE(authority.check("anything", local_caller("main")));
  EXPECT_TRUE(authority.check("app_granted", local_caller("main")));
  EXPECT_FALSE(authority.check("app_granted", local_caller("main2")));
}

TEST(PermissionAuthority, EmptyAuthorityRefusesPluginCommands) {
  // A default-constructed authority holds no grants.
  PermissionAuthority authority;
  auto r = authority.check("plugin:window|title", local_caller("main"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text, "Command plugin:window|title not allowed by ACL");
}

}  // namespace
}  // namespace plovix::acl
