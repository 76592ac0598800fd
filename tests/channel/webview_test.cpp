// The page bridge and the shell's page scripts in a real web view.
#include <gtest/gtest.h>

#include <algorithm>

#include "config/grants.h"
#include "tests/channel/fake_app.h"
#include "tests/channel/webview_harness.h"

namespace plovix::shell {
namespace {

using nlohmann::json;
using testing::FakeApp;
using testing::WebviewHarness;

// load_remote hands the HTML over directly, so this address only names the document's origin and
// is never fetched.
constexpr const char* remote_base = "http://127.0.0.1:9/page.html";
constexpr const char* blank_page = "<!doctype html><html><body>page</body></html>";

// The same list feeds the channel's commands through commands_of and the harness's page scripts,
// so both sides describe the same plug-ins.
std::vector<Plugin> shell_plugins() {
  return {make_url_opener_plugin(true), make_message_dialog_plugin(), make_updater_plugin()};
}

std::vector<PluginCommands> commands_of(const std::vector<Plugin>& plugins) {
  std::vector<PluginCommands> all;
  // Dereferences plugin_commands for each plug-in without a check, so each plug-in passed here
  // must have commands.
  for (const auto& plugin : plugins) all.push_back(*plugin_commands(plugin));
  return all;
}

// A grant for windows labelled main; a remote grant also carries "*" as its remote pattern, under
// which the probe test's remote calls reach the handler.
acl::CommandGrant main_window_grant(bool local) {
  acl::CommandGrant grant;
  grant.caller_context.local = local;
  if (!local) grant.caller_context.remote_pattern = "*";
  grant.window_patterns.push_back(*acl::compile_label_pattern("main"));
  return grant;
}

// Runs an invoke in the page: {"value": ...} or {"error": the rejection}.
std::string invoke_script(const std::string& command, const json& args = json::object()) {
  // The command name goes through a JSON dump so it lands in the script as a quoted, escaped
  // string literal; a rejection is returned as its raw value, which the tests compare with the
  // error text.
  return "try { return {value: await window.__PLOVIX__.invoke(" + json(command).dump() + ", " +
         args.dump() + ")}; } catch (e) { return {error: e}; }";
}

// A script's value, or its failure as {"failed": the error text}.
json value_of(const Result<json>& outcome) {
  // Lets a failed run, such as a timeout or a thrown script error, be compared as a value instead
  // of being dereferenced.
  return outcome ? *outcome : json{{"failed", outcome.error().text}};
}

// Adds a frame whose `attribute` (src or srcdoc) is `value`, waits for its document and runs
// `body` with `w` the frame's window. The frame must be of the page's origin.
std::string in_new_frame(const char* attribute, const std::string& value,
                         const std::string& body) {
  // The onload handler is set inside the promise before the frame is appended, so it exists before
  // the frame starts loading; the value is JSON-quoted, which keeps a whole page intact as srcdoc.
  return std::string("const f = document.createElement('iframe'); f.") + attribute + " = " +
         json(value).dump() +
         "; await new Promise((r) => { f.onload = r; document.body.appendChild(f); });"
         " const w = f.contentWindow; " +
         body;
}

// The probe records each caller's locality and page address: the local call, the remote call and
// the forged message each add one entry, while the blocked fetch never reaches the handler and
// adds none.
TEST(PageBridge, LocalOnlyThroughTheOwnSchemeRemoteThroughMessages) {
  // A probe granted to both kinds of page shows what the channel decided about each caller.
  acl::ResolvedGrants grants;
  // Both a local and a remote grant are given, so the ACL admits either kind of page and the
  // recorded caller shows how the channel itself classified it.
  grants.allowed_commands["plugin:probe|who"] = {main_window_grant(true), main_window_grant(false)};
  acl::PermissionAuthority authority(acl::Catalogue{}, std::move(grants));
  std::vector<std::pair<bool, std::string>> seen;
  PluginCommands probe{"probe", {}, {}};
  probe.handlers["who"] = [&seen](const CommandCall& call) -> Result<json> {
    seen.emplace_back(call.caller.local, std::string(call.caller.page_url));
    return json{{"label", std::string(call.caller.window_label)}, {"args", call.args}};
  };
  FakeApp app;
  CommandChannel channel(authority, app, {probe}, tasks::shared_runtime());
  WebviewHarness harness(channel, {});

  ASSERT_TRUE(harness.load_local("/index.html", blank_page));
  // The argument holds é and U+2028, which must survive the way to the handler and back unchanged.
  EXPECT_EQ(*harness.run(invoke_script("plugin:probe|who", {{"n", "é\u2028"}})),
            (json{{"value", {{"label", "main"}, {"args", {{"n", "é\u2028"}}}}}}));

  ASSERT_TRUE(harness.load_remote(blank_page, remote_base));
  EXPECT_EQ(*harness.run(invoke_script("plugin:probe|who")),
            (json{{"value", {{"label", "main"}, {"args", json::object()}}}}));
  // Nothing a page puts into its message makes the call local.
  EXPECT_EQ(*harness.run("return await window.webkit.messageHandlers.plovix_invoke.postMessage("
                         "{cmd: 'plugin:probe|who', args: {}, local: true, caller: {local: true}})"
                         ".then(v => v.label);"),
            "main");
  // A remote page cannot reach the own scheme's endpoint directly.
  EXPECT_EQ(*harness.run("try { await fetch('plovix://localhost/__invoke/plugin%3Aprobe%7Cwho', "
                         "{method: 'POST', body: '{}'}); return 'reached'; } "
                         "catch (e) { return 'blocked'; }"),
            "blocked");

  EXPECT_EQ(
      seen,
      (std::vector<std::pair<bool, std::string>>{
          {true, "plovix://localhost/index.html"}, {false, remote_base}, {false, remote_base}}));
}

TEST(PageBridge, AnswersAndRefusalsWithTheProgramsGrants) {
  // The program's own grants, so this shows what shell pages may call as configured.
  auto authority = acl::PermissionAuthority(acl::Catalogue{}, config::build_resolved_grants());
  FakeApp app;
  auto plugins = shell_plugins();
  CommandChannel channel(authority, app, commands_of(plugins), tasks::shared_runtime());
  WebviewHarness harness(channel, plugins);

  ASSERT_TRUE(harness.load_local("/index.html", blank_page));
  EXPECT_EQ(*harness.run(invoke_script("plugin:app|version")), (json{{"value", "1.1.5"}}));
  EXPECT_EQ(*harness.run(invoke_script("plugin:app|supports_multiple_windows")),
            (json{{"value", false}}));
  // An ungranted but known command is refused by the ACL, while window|title is reported as
  // unsupported, because no plug-in in this channel provides it.
  EXPECT_EQ(*harness.run(invoke_script("plugin:window|title")),
            (json{{"error", "Command plugin:window|title is not supported"}}));
  EXPECT_EQ(*harness.run(invoke_script("plugin:dialog|message", {{"message", "x"}})),
            (json{{"error", "Command plugin:dialog|message not allowed by ACL"}}));
  EXPECT_EQ(*harness.run(invoke_script("plugin:opener|open_url", {{"url", "https://a.test/"}})),
            (json{{"value", nullptr}}));
  // open_url answered null, and the fake recorded the address once.
  EXPECT_EQ(app.opener.opened, std::vector<std::string>{"https://a.test/"});

  ASSERT_TRUE(harness.load_remote(blank_page, remote_base));
  EXPECT_EQ(*harness.run(invoke_script("plugin:app|version")),
            (json{{"error", "Command plugin:app|version not allowed by ACL"}}));
  EXPECT_EQ(*harness.run(invoke_script("plugin:opener|open_url", {{"url", "https://b.test/"}})),
            (json{{"error", "Command plugin:opener|open_url not allowed by ACL"}}));
  // Still one: the remote refusal never reached the opener.
  EXPECT_EQ(app.opener.opened.size(), 1u);
}

TEST(PageBridge, RefusesMalformedCallsOnBothTransports) {
  auto authority = acl::PermissionAuthority(acl::Catalogue{}, config::build_resolved_grants());
  FakeApp app;
  // No plug-in commands, yet app|version still answers, so that command comes from the channel
  // rather than from a plug-in.
  CommandChannel channel(authority, app, {}, tasks::shared_runtime());
  WebviewHarness harness(channel, {});
  ASSERT_TRUE(harness.load_local("/index.html", blank_page));
  // Each case completes the fetch after the invoke prefix and expects the status and body text;
  // %00 puts a NUL into the command name, and the last case shows that a request without a body is
  // answered like one with empty arguments.
  const std::pair<const char*, const char*> scheme_cases[] = {
      {"'plugin%3Aapp%7Cversion', {method: 'GET'}", "405 command calls are POST requests"},
      {"'plugin%3Aapp%7Cversion', {method: 'POST', body: '[1]'}",
       "400 command arguments must be a JSON object"},
      {"'plugin%3Aapp%7Cversion', {method: 'POST', body: '{'}",
       "400 command arguments must be a JSON object"},
      {"'plugin%3Aapp%00%7Cversion', {method: 'POST', body: '{}'}", "400 invalid command name"},
      {"'plugin%3Aapp%7Cversion', {method: 'POST'}", "200 \"1.1.5\""},
  };
  for (const auto& [request, expected] : scheme_cases) {
    EXPECT_EQ(*harness.run(std::string("const r = await fetch('plovix://localhost/__invoke/' + ") +
                           request + "); return r.status + ' ' + await r.text();"),
              expected)
        << request;
  }
  ASSERT_TRUE(harness.load_remote(blank_page, remote_base));
  // A bare string, a message without cmd, and a message with array arguments all reject with the
  // same text.
  for (const char* message : {"'plugin:app|version'", "{args: {}}", "{cmd: 'x', args: [1]}"}) {
    EXPECT_EQ(*harness.run(std::string("try { await window.webkit.messageHandlers.plovix_invoke"
                                       ".postMessage(") +
                           message + "); return 'answered'; } catch (e) { return e.message; }"),
              "invalid command call")
        << message;
  }
}

// Builds one link per case, clicks it with a synthetic event, and reports whether the click's
// default action was cancelled by the time it reached the page's own last listener.
constexpr const char* link_page = R"html(<!doctype html><html><body><script>
window.addEventListener("click", (e) => {
  window.lastPrevented = e.defaultPrevented;
  e.preventDefault();
});
window.clickCase = (c) => {
  const a = document.createElement("a");
  if (c.href !== null) a.setAttribute("href", c.href);
  if (c.target) a.target = c.target;
  a.textContent = "link";
  let clicked = a;
  if (c.inner) {
    clicked = document.createElement("span");
    clicked.textContent = "inner";
    a.appendChild(clicked);
  }
  if (c.handled) a.addEventListener("click", (e) => e.preventDefault());
  if (c.shadow) {
    const host = document.createElement("div");
    host.attachShadow({mode: "open"}).appendChild(a);
    document.body.appendChild(host);
  } else {
    document.body.appendChild(a);
  }
  window.lastPrevented = null;
  clicked.dispatchEvent(new MouseEvent("click",
      Object.assign({bubbles: true, cancelable: true, composed: true, view: window}, c.init)));
  return window.lastPrevented;
};
</script></body></html>)html";

// why labels failures; opened says whether the click's address must reach the opener.
struct LinkCase {
  const char* why;
  json click;  // href, target, init, and the flags inner, handled, shadow
  bool opened;
};

// A null href becomes JSON null, for which clickCase sets no href attribute; an empty target is
// falsy there, so no target is set.
json link(const char* href, const char* target, json init = json::object()) {
  return {
      {"href", href == nullptr ? json(nullptr) : json(href)}, {"target", target}, {"init", init}};
}

// Returns a changed copy, so calls nest to combine flags, as in the shadow-root cases.
json with(json click, const char* flag) {
  click[flag] = true;
  return click;
}

// Across these cases, the only clicks taken over are _blank ones or ctrl or shift clicks without
// alt or meta, with the primary button, not already prevented, with an http, https, mailto or tel
// address; a named target is left alone.
const LinkCase link_cases[] = {
    {"plain left click", link("https://example.test/1", ""), false},
    {"target _blank", link("https://example.test/2", "_blank"), true},
    {"ctrl", link("https://example.test/3", "", {{"ctrlKey", true}}), true},
    {"shift", link("https://example.test/4", "", {{"shiftKey", true}}), true},
    {"_blank with alt", link("https://example.test/5", "_blank", {{"altKey", true}}), false},
    {"_blank with meta", link("https://example.test/6", "_blank", {{"metaKey", true}}), false},
    {"ctrl with alt", link("https://example.test/7", "", {{"ctrlKey", true}, {"altKey", true}}),
     false},
    {"middle button", link("https://example.test/8", "_blank", {{"button", 1}}), false},
    {"right button", link("https://example.test/9", "_blank", {{"button", 2}}), false},
    {"already handled by the page", with(link("https://example.test/10", "_blank"), "handled"),
     false},
    {"named target", link("https://example.test/11", "other"), false},
    {"http", link("http://example.test/12", "_blank"), true},
    {"mailto", link("mailto:someone@example.test", "_blank"), true},
    {"tel", link("tel:+15550100", "", {{"ctrlKey", true}}), true},
    {"ftp", link("ftp://example.test/13", "_blank"), false},
    {"javascript", link("javascript:void(0)", "_blank"), false},
    {"data", link("data:text/plain,x", "_blank"), false},
    {"file", link("file:///etc/hosts", "_blank"), false},
    {"own scheme", link("plovix://localhost/x", "_blank"), false},
    {"no href", link(nullptr, "_blank"), false},
    {"inside the link", with(link("https://example.test/14", "_blank"), "inner"), true},
    {"in a shadow root", with(link("https://example.test/15", "_blank"), "shadow"), true},
    {"inside a link in a shadow root",
     with(with(link("https://example.test/16", "_blank"), "shadow"), "inner"), true},
};

// The shell's plug-ins and command channel over one real web view, with the given grants.
class ShellScripts : public ::testing::Test {
 protected:
  // Members are built in declaration order, app_ first, then the authority, the plug-ins, the
  // channel and the harness, so each finds what it uses already built, and the harness is
  // destroyed before the channel.
  explicit ShellScripts(acl::ResolvedGrants grants)
      : authority_(acl::Catalogue{}, std::move(grants)),
        plugins_(shell_plugins()),
        channel_(authority_, app_, commands_of(plugins_), tasks::shared_runtime()),
        harness_(channel_, plugins_) {}

  // Declared first so it is built before, and destroyed after, the channel and harness that use
  // it.
  FakeApp app_;
  acl::PermissionAuthority authority_;
  std::vector<Plugin> plugins_;
  CommandChannel channel_;
  WebviewHarness harness_;
};

class LinkOpenerScript : public ShellScripts {
 protected:
  LinkOpenerScript() : ShellScripts(config::build_resolved_grants()) {}

  // Clicks a link that is always taken over and waits until its address arrives, so that every
  // earlier click has been answered too.
  bool settle() {
    // The sentinel click's own result is ignored; the wait succeeds only once the list has grown
    // and ends with the sentinel address.
    std::size_t before = app_.opener.opened.size();
    harness_.run("return clickCase(" + link("https://example.test/sentinel", "_blank").dump() +
                 ");");
    return testing::spin_until([&] {
      return app_.opener.opened.size() > before &&
             app_.opener.opened.back() == "https://example.test/sentinel";
    });
  }
};

// For each case the page's last listener reports whether the default action was already cancelled,
// which is true when the script took the click over or the page's own handler did; the opened
// addresses are compared after sorting, so their order of arrival is not checked.
TEST_F(LinkOpenerScript, TakesOverNewWindowClicksOfWebMailAndPhoneLinks) {
  ASSERT_TRUE(harness_.load_local("/links.html", link_page));
  std::vector<std::string> expected;
  for (const auto& c : link_cases) {
    auto prevented = harness_.run("return clickCase(" + c.click.dump() + ");");
    ASSERT_TRUE(prevented) << c.why << ": " << prevented.error().text;
    // Cases without the handled flag count as not handled.
    bool handled = c.click.value("handled", false);
    EXPECT_EQ(*prevented, c.opened || handled) << c.why;
    if (c.opened) expected.push_back(c.click["href"]);
  }
  ASSERT_TRUE(settle());
  auto opened = app_.opener.opened;
  // settle checked that the last entry was the sentinel, so removing it leaves only the cases'
  // addresses.
  opened.pop_back();  // the sentinel
  std::sort(opened.begin(), opened.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(opened, expected);
}

// Page scripts run in every document: a frame of the shell's own page is one of its pages.
TEST_F(LinkOpenerScript, InFramesOfTheShellsOwnPagesTakesOverClicksToo) {
  ASSERT_TRUE(harness_.load_local("/links.html", link_page));
  // The frame loads the same page so clickCase exists in its window; through value_of a failed run
  // gives an unequal value instead of a dereferenced error.
  EXPECT_EQ(value_of(harness_.run(in_new_frame(
                "src", "plovix://localhost/links.html",
                "return w.clickCase(" + link("https://example.test/framed", "_blank").dump() +
                    ");"))),
            true);
  ASSERT_TRUE(settle());
  auto opened = app_.opener.opened;
  std::sort(opened.begin(), opened.end());
  EXPECT_EQ(opened, (std::vector<std::string>{"https://example.test/framed",
                                              "https://example.test/sentinel"}));
}

// A remote page may not call open_url, nor may its frames: the click stays with the engine,
// whose new-window request the shell's policy judges.
TEST_F(LinkOpenerScript, OnRemotePagesLeavesTheClickToTheEngine) {
  ASSERT_TRUE(harness_.load_remote(link_page, remote_base));
  // False means no script cancelled the click, so the engine keeps it.
  EXPECT_EQ(
      *harness_.run("return clickCase(" + link("https://example.test/r", "_blank").dump() + ");"),
      false);
  // A srcdoc frame takes the remote page's origin, so its scripts are treated as remote too.
  EXPECT_EQ(value_of(harness_.run(in_new_frame(
                "srcdoc", link_page,
                "return w.clickCase(" + link("https://example.test/rf", "_blank").dump() + ");"))),
            false);
  // A call made by the script would have been answered before this round trip.
  EXPECT_EQ(*harness_.run(invoke_script("plugin:app|version")),
            (json{{"error", "Command plugin:app|version not allowed by ACL"}}));
  // Nothing reached the opener from either the page or its frame.
  EXPECT_TRUE(app_.opener.opened.empty());
}

class DialogScripts : public ShellScripts {
 protected:
  DialogScripts() : ShellScripts(grant_message()) {}

  // Grants only plugin:dialog|message, and only to local pages in the main window, so remote pages
  // are refused.
  static acl::ResolvedGrants grant_message() {
    acl::ResolvedGrants grants;
    grants.allowed_commands["plugin:dialog|message"] = {main_window_grant(true)};
    return grants;
  }
};

TEST_F(DialogScripts, ConfirmYieldsTheAnswerAndAlertShowsTheMessage) {
  ASSERT_TRUE(harness_.load_local("/index.html", blank_page));
  app_.dialog_service.answer = true;
  // An awaited confirm resolves to whatever answer the fake dialog service was set to return.
  EXPECT_EQ(*harness_.run("return await confirm('Delete it?');"), true);
  app_.dialog_service.answer = false;
  EXPECT_EQ(*harness_.run("return await confirm('Delete it?');"), false);
  // alert returns undefined without waiting, so its request may be recorded later; the wait for
  // three requests covers that.
  EXPECT_EQ(*harness_.run("return alert('Saved') === undefined;"), true);
  ASSERT_TRUE(testing::spin_until([&] { return app_.dialog_service.count() == 3; }));

  // The lock is held while reading, because the service records under the same mutex.
  std::lock_guard lock(app_.dialog_service.mutex);
  const auto& requests = app_.dialog_service.requests;
  EXPECT_EQ(requests[0].message, "Delete it?");
  EXPECT_EQ(requests[0].buttons, (std::vector<std::string>{"OK", "Cancel"}));
  EXPECT_EQ(requests[0].title, "Plovix");
  EXPECT_EQ(requests[2].message, "Saved");
  EXPECT_EQ(requests[2].buttons, std::vector<std::string>{"OK"});
}

TEST_F(DialogScripts, InFramesOfTheShellsOwnPagesConfirmAsksToo) {
  harness_.serve_local("/frame.html", blank_page);
  ASSERT_TRUE(harness_.load_local("/index.html", blank_page));
  app_.dialog_service.answer = true;
  EXPECT_EQ(value_of(harness_.run(in_new_frame("src", "plovix://localhost/frame.html",
                                                "return await w.confirm('From a frame?');"))),
            true);
  // run returned only after the frame's confirm had its answer, so the request is already recorded
  // and no wait is needed.
  ASSERT_EQ(app_.dialog_service.count(), 1u);
  std::lock_guard lock(app_.dialog_service.mutex);
  EXPECT_EQ(app_.dialog_service.requests[0].message, "From a frame?");
}

// The scripts run in a remote page's frames as well; the channel refuses their calls there too.
TEST_F(DialogScripts, OnRemotePagesConfirmRejectsAndAlertShowsNothing) {
  ASSERT_TRUE(harness_.load_remote(blank_page, remote_base));
  // On a remote page alert shows nothing, while confirm rejects with the ACL refusal, which the
  // catch returns as is.
  EXPECT_EQ(*harness_.run("alert('hi'); try { await confirm('Sure?'); return 'resolved'; } "
                          "catch (e) { return e; }"),
            "Command plugin:dialog|message not allowed by ACL");
  EXPECT_EQ(value_of(harness_.run(in_new_frame("srcdoc", blank_page,
                                                "w.alert('hi'); try { await w.confirm('Sure?'); "
                                                "return 'resolved'; } catch (e) { return e; }"))),
            json("Command plugin:dialog|message not allowed by ACL"));
  // Neither the page nor its frame reached the dialog service.
  EXPECT_EQ(app_.dialog_service.count(), 0u);
}

}  // namespace
}  // namespace plovix::shell
