// The channel's check wiring and command table, against the program's own grant table.
#include <gtest/gtest.h>
#include <webkit/webkit.h>

#include <algorithm>
#include <chrono>
#include <regex>
#include <stdexcept>

#include "config/grants.h"
#include "platform/shell/channel.h"
#include "platform/tasks/tasks.h"
#include "tests/channel/fake_app.h"
#include "tests/channel/main_loop.h"
#include "tests/tasks/refusing_runtime.h"

namespace plovix::shell {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testing::FakeApp;
using testing::spin_until;

// The program's real grant table behind an empty catalogue, so the tests below check the grants
// the program ships with.
acl::PermissionAuthority program_authority() {
  return acl::PermissionAuthority(acl::Catalogue{}, config::build_resolved_grants());
}

// Grants `commands` to local pages of the window "main", as the program's table does.
acl::PermissionAuthority local_authority(const std::vector<std::string>& commands) {
  // One grant per command, limited to windows whose label matches the pattern main; the grant's
  // caller context is left as constructed.
  acl::ResolvedGrants grants;
  for (const auto& command : commands) {
    acl::CommandGrant grant;
    grant.window_patterns.push_back(*acl::compile_label_pattern("main"));
    grants.allowed_commands[command].push_back(grant);
  }
  return acl::PermissionAuthority(acl::Catalogue{}, std::move(grants));
}

// The command tables of the opener, message dialog and updater plug-ins; the dereference relies on
// plugin_commands giving a table for each, as the ShellPlugins test checks.
std::vector<PluginCommands> shell_plugin_commands() {
  std::vector<PluginCommands> all;
  for (const auto& plugin :
       {make_url_opener_plugin(true), make_message_dialog_plugin(), make_updater_plugin()}) {
    all.push_back(*plugin_commands(plugin));
  }
  return all;
}

// A caller given as {} in the cases below is a local page in the window main.
struct Caller {
  bool local = true;
  std::string window = "main";
};

// The answer when it came at once; nothing while a worker still has the call.
std::optional<Result<json>> call_now(CommandChannel& channel, std::string_view command, Caller who,
                                     json args = json::object()) {
  // Filled only if invoke calls back before it returns; otherwise the caller gets nothing back and
  // the call is still pending.
  std::optional<Result<json>> answer;
  // A local or remote page with a fixed address, whose window label fills both label fields.
  acl::CommandCaller caller{who.local, "plovix://localhost/index.html", who.window, who.window};
  channel.invoke(command, caller, std::move(args),
                 [&answer](Result<json> a) { answer = std::move(a); });
  return answer;
}

// Folds an answer into one comparable string: a text value 1.1.5 becomes value "1.1.5" with its
// JSON quotes, and an error becomes error followed by its text.
std::string text_of(const Result<json>& answer) {
  return answer ? "value " + answer->dump() : "error " + answer.error().text;
}

struct CallCase {
  const char* why;
  const char* command;
  Caller caller;
  json args;
  std::string expected;  // "value <json>" or "error <text>"
};

// Every case must be answered inside invoke. The cases show the order of checks: the grants come
// first, so a refused command reads not allowed even when it also has no handler, and only a
// granted command without a handler reads is not supported. Labels match exactly and with case,
// and a local call of an application command such as greet passes the check, then fails as
// unsupported.
TEST(CommandChannel, ChecksEveryCallWithTheProgramsGrants) {
  const CallCase cases[] = {
      {"granted, local, main", "plugin:app|version", {}, json::object(), "value \"1.1.5\""},
      {"every grant is local",
       "plugin:app|version",
       {false, "main"},
       json::object(),
       "error Command plugin:app|version not allowed by ACL"},
      {"a longer label",
       "plugin:app|version",
       {true, "main2"},
       json::object(),
       "error Command plugin:app|version not allowed by ACL"},
      {"label case",
       "plugin:app|version",
       {true, "Main"},
       json::object(),
       "error Command plugin:app|version not allowed by ACL"},
      {"dialogs are not granted",
       "plugin:dialog|message",
       {},
       json{{"message", "hi"}},
       "error Command plugin:dialog|message not allowed by ACL"},
      {"updater is not granted",
       "plugin:updater|check",
       {},
       json::object(),
       "error Command plugin:updater|check not allowed by ACL"},
      {"opener's other commands",
       "plugin:opener|reveal_item_in_dir",
       {},
       json::object(),
       "error Command plugin:opener|reveal_item_in_dir not allowed by ACL"},
      {"a core command outside the grants",
       "plugin:window|set_title",
       {},
       json::object(),
       "error Command plugin:window|set_title not allowed by ACL"},
      {"granted but not built",
       "plugin:window|title",
       {},
       json::object(),
       "error Command plugin:window|title is not supported"},
      {"granted, app namespace, not built",
       "plugin:app|register_listener",
       {},
       json::object(),
       "error Command plugin:app|register_listener is not supported"},
      {"application command, local: unchecked",
       "greet",
       {},
       json::object(),
       "error Command greet is not supported"},
      {"application command, remote: checked",
       "greet",
       {false, "main"},
       json::object(),
       "error Command greet not allowed by ACL"},
  };
  FakeApp app;
  auto authority = program_authority();
  CommandChannel channel(authority, app, shell_plugin_commands(), tasks::shared_runtime());
  for (const auto& c : cases) {
    auto answer = call_now(channel, c.command, c.caller, c.args);
    // ASSERT rather than EXPECT, since the next line dereferences the answer.
    ASSERT_TRUE(answer.has_value()) << c.why;
    EXPECT_EQ(text_of(*answer), c.expected) << c.why;
  }
  // No case reached the dialog service: the one dialog call was refused by the grants.
  EXPECT_EQ(app.dialog_service.count(), 0u);
}

// Refusals come before any opening: the remote call is stopped by the grants, then file addresses,
// a non-text url and a named program are refused by the handler, and the opener sees none of them.
TEST(CommandChannel, OpenUrlRunsOnlyForGrantedCallsOfOpenableAddresses) {
  FakeApp app;
  auto authority = program_authority();
  CommandChannel channel(authority, app, shell_plugin_commands(), tasks::shared_runtime());
  const char* command = "plugin:opener|open_url";

  EXPECT_EQ(text_of(*call_now(channel, command, {false, "main"},
                              {{"url", "https://example.test/remote"}})),
            "error Command plugin:opener|open_url not allowed by ACL");
  EXPECT_EQ(text_of(*call_now(channel, command, {}, {{"url", "file:///etc/passwd"}})),
            "error opening file addresses is not allowed");
  EXPECT_EQ(text_of(*call_now(channel, command, {}, {{"url", 7}})),
            "error open_url needs a \"url\" text");
  EXPECT_EQ(text_of(*call_now(channel, command, {},
                              {{"url", "https://example.test/"}, {"with", "xterm"}})),
            "error open_url does not open addresses with a named program");
  EXPECT_TRUE(app.opener.opened.empty());

  // A successful open answers JSON null and hands the address on unchanged, query and fragment
  // included.
  EXPECT_EQ(text_of(*call_now(channel, command, {}, {{"url", "https://example.test/a?b#c"}})),
            "value null");
  // When the opener fails, its text becomes the call's error, yet the address is still recorded as
  // passed to it.
  app.opener.fail_with = "Operation not supported";
  EXPECT_EQ(text_of(*call_now(channel, command, {}, {{"url", "mailto:a@example.test"}})),
            "error Operation not supported");
  EXPECT_EQ(app.opener.opened,
            (std::vector<std::string>{"https://example.test/a?b#c", "mailto:a@example.test"}));
}

// The channel gets no plug-in tables here, yet the app commands answer, drawn from the context set
// on the fake application.
TEST(CommandChannel, AppNamespaceAnswersFromTheContext) {
  FakeApp app;
  app.ctx.identifier = "org.example.other";
  app.ctx.package_info.name = "Other";
  auto authority = program_authority();
  CommandChannel channel(authority, app, {}, tasks::shared_runtime());
  auto value = [&](const char* name) {
    auto answer = *call_now(channel, std::string("plugin:app|") + name, {});
    // gtest evaluates streamed text only when the expectation fails, so error() is read only for
    // an error answer.
    EXPECT_TRUE(answer) << name << ": " << answer.error().text;
    return answer ? *answer : json("<error>");
  };
  EXPECT_EQ(value("version"), "1.1.5");
  EXPECT_EQ(value("name"), "Other");
  EXPECT_EQ(value("identifier"), "org.example.other");
  EXPECT_EQ(value("bundle_type"), nullptr);
  EXPECT_EQ(value("supports_multiple_windows"), false);
  // Only the major and minor number with the trailing dot are compared as a prefix, so any patch
  // number passes.
  std::string toolkit = std::to_string(webkit_get_major_version()) + "." +
                        std::to_string(webkit_get_minor_version()) + ".";
  EXPECT_EQ(value("toolkit_version").get<std::string>().rfind(toolkit, 0), 0u);
}

// A handler that throws does not escape invoke: the exception's text is wrapped as Command <name>
// failed: <text>.
TEST(CommandChannel, HandlerExceptionsBecomeTheCallsError) {
  FakeApp app;
  auto authority = local_authority({"plugin:probe|throw", "plugin:probe|json"});
  PluginCommands probe{"probe", {}, {}};
  probe.handlers["throw"] = [](const CommandCall&) -> Result<json> {
    throw std::runtime_error("boom");
  };
  probe.handlers["json"] = [](const CommandCall& call) -> Result<json> {
    return call.args.at("missing");  // nlohmann throws out_of_range
  };
  CommandChannel channel(authority, app, {probe}, tasks::shared_runtime());
  EXPECT_EQ(text_of(*call_now(channel, "plugin:probe|throw", {})),
            "error Command plugin:probe|throw failed: boom");
  auto answer = *call_now(channel, "plugin:probe|json", {});
  ASSERT_FALSE(answer);
  // The text after the prefix comes from the library's out_of_range exception, so only the prefix
  // is compared; rfind at position 0 is a starts-with test.
  EXPECT_EQ(answer.error().text.rfind("Command plugin:probe|json failed: ", 0), 0u);
}

// The message command is a blocking handler, so invoke returns with no answer; the answer then
// arrives through the main loop that spin_until runs, on the test's own thread, while the fake
// service saw the request on another thread. Both settings of the fake's answer come back as the
// JSON boolean.
TEST(CommandChannel, MessageRunsOnAWorkerAndAnswersOnTheMainLoop) {
  FakeApp app;
  auto authority = local_authority({"plugin:dialog|message"});
  CommandChannel channel(authority, app, shell_plugin_commands(), tasks::shared_runtime());
  for (bool chosen : {true, false}) {
    app.dialog_service.answer = chosen;
    std::optional<Result<json>> answer;
    std::thread::id answered_on;
    acl::CommandCaller caller{true, "plovix://localhost/", "main", "main"};
    channel.invoke("plugin:dialog|message", caller,
                   {{"message", "Install?"}, {"buttons", {"Install", "Later"}}},
                   [&](Result<json> a) {
                     answer = std::move(a);
                     answered_on = std::this_thread::get_id();
                   });
    EXPECT_FALSE(answer.has_value()) << "the main thread must not wait for the dialog";
    ASSERT_TRUE(spin_until([&] { return answer.has_value(); }));
    EXPECT_EQ(text_of(*answer), chosen ? "value true" : "value false");
    EXPECT_EQ(answered_on, std::this_thread::get_id());
  }
  ASSERT_EQ(app.dialog_service.requests.size(), 2u);
  const auto& shown = app.dialog_service.requests[0];
  EXPECT_EQ(shown.title, "Plovix");  // the product name when the page gives none
  EXPECT_EQ(shown.message, "Install?");
  EXPECT_EQ(shown.buttons, (std::vector<std::string>{"Install", "Later"}));
  EXPECT_NE(app.dialog_service.threads[0], std::this_thread::get_id());
}

// Calls that wait run on the channel's lane, one at a time and in their order: pages waiting
// for answers hold one thread between them and none of the workers that the program's tasks
// share. On virtual time each call goes on while the rest of the program runs its events, so a
// second call started meanwhile would overlap it.
TEST(CommandChannel, BlockingCallsRunOneAtATimeInTheirOrder) {
  FakeApp app;
  auto authority = local_authority({"plugin:probe|wait", "plugin:probe|now"});
  // advance inside a handler moves this clock and, as the expected order shows, lets the runtime's
  // other events run meanwhile.
  tasks::VirtualRuntime runtime;
  int running = 0, most_running = 0;
  std::vector<std::string> seen;
  PluginCommands probe{"probe", {}, {}};
  probe.blocking_handlers["wait"] = [&](const CommandCall& call) -> Result<json> {
    most_running = std::max(most_running, ++running);
    seen.push_back("start " + call.args.at("n").dump());
    runtime.advance(1h);  // the answer takes an hour, and the program's other events run
    seen.push_back("end " + call.args.at("n").dump());
    --running;
    return call.args.at("n");
  };
  // Handlers that do not wait keep answering at once meanwhile.
  probe.handlers["now"] = [](const CommandCall&) -> Result<json> { return "now"; };
  CommandChannel channel(authority, app, {probe}, runtime);
  std::vector<std::optional<Result<json>>> answers(3);
  for (int n = 0; n < 3; ++n) {
    // All three are queued before any runs; each callback writes its own slot of answers.
    channel.invoke("plugin:probe|wait", {true, "", "main", "main"}, {{"n", n}},
                   [&answers, n](Result<json> a) { answers[n] = std::move(a); });
  }
  EXPECT_TRUE(seen.empty()) << "a blocking call ran on the main thread inside invoke";
  // Posted onto the runtime, this immediate call runs during the first wait's hour, so its answer
  // lands between start 0 and end 0.
  runtime.post([&] { seen.push_back(text_of(*call_now(channel, "plugin:probe|now", {}))); });

  runtime.run_until_idle();
  // most_running of 1 means no two waits overlapped, and the start, end pairs show they kept the
  // order of invoke.
  EXPECT_EQ(most_running, 1);
  EXPECT_EQ(seen, (std::vector<std::string>{"start 0", "value \"now\"", "end 0", "start 1",
                                            "end 1", "start 2", "end 2"}));
  // Three one-hour waits, one after another, end the clock at 3h.
  EXPECT_EQ(runtime.now(), 3h);
  // run_until_idle only ran the handlers; the callbacks need the GLib main loop, which spin_until
  // below drives.
  for (const auto& answer : answers) {
    EXPECT_FALSE(answer.has_value()) << "answers come from the main loop";
  }
  ASSERT_TRUE(spin_until([&] {
    return std::all_of(answers.begin(), answers.end(), [](const auto& a) { return a.has_value(); });
  }));
  for (int n = 0; n < 3; ++n) EXPECT_EQ(text_of(*answers[n]), "value " + std::to_string(n));
}

// Without a thread for the lane, a blocking call is answered with that error at once, and the
// channel goes on once threads can be started again.
TEST(CommandChannel, BlockingCallWithoutAThreadAnswersWithTheError) {
  FakeApp app;
  auto authority = local_authority({"plugin:dialog|message"});
  tasks::VirtualRuntime time;
  // While refuse is set, this wrapper around the virtual runtime fails to start the lane's thread,
  // and the channel reports that at once as the call's error.
  tasks::RefusingRuntime runtime(time);
  CommandChannel channel(authority, app, shell_plugin_commands(), runtime);
  const json args{{"message", "Install?"}};

  auto refused = call_now(channel, "plugin:dialog|message", {}, args);
  ASSERT_TRUE(refused.has_value()) << "the main loop must not wait for a call that cannot run";
  EXPECT_EQ(text_of(*refused),
            "error Command plugin:dialog|message failed: cannot start a thread: Resource "
            "temporarily unavailable");
  EXPECT_EQ(app.dialog_service.count(), 0u);

  // Clearing refuse lets the same channel start its lane: time.run_until_idle runs the handler,
  // then the main loop delivers the answer.
  runtime.refuse = false;
  std::optional<Result<json>> answer;
  channel.invoke("plugin:dialog|message", {true, "", "main", "main"}, args,
                 [&answer](Result<json> a) { answer = std::move(a); });
  time.run_until_idle();
  ASSERT_TRUE(spin_until([&] { return answer.has_value(); }));
  EXPECT_EQ(text_of(*answer), "value true");
  EXPECT_EQ(app.dialog_service.count(), 1u);
}

// Each malformed argument set is refused by the handler with its own text; the answers are awaited
// through the main loop rather than required at once, and none reaches the dialog service. Buttons
// must be a non-empty array of non-empty texts: an empty array, a bare text and an empty label are
// each refused.
TEST(CommandChannel, MessageRefusesMalformedArguments) {
  const std::pair<json, const char*> cases[] = {
      {json::object(), "message needs a \"message\" text"},
      {{{"message", 3}}, "message needs a \"message\" text"},
      {{{"message", "m"}, {"title", 3}}, "\"title\" must be a text"},
      {{{"message", "m"}, {"kind", "warning"}},
       "message dialogs of kind \"warning\" are not supported"},
      {{{"message", "m"}, {"buttons", json::array()}},
       "\"buttons\" must be a non-empty list of labels"},
      {{{"message", "m"}, {"buttons", "OK"}}, "\"buttons\" must be a non-empty list of labels"},
      {{{"message", "m"}, {"buttons", {"OK", ""}}},
       "\"buttons\" must be a non-empty list of labels"},
  };
  FakeApp app;
  auto authority = local_authority({"plugin:dialog|message"});
  CommandChannel channel(authority, app, shell_plugin_commands(), tasks::shared_runtime());
  for (const auto& [args, expected] : cases) {
    std::optional<Result<json>> answer;
    channel.invoke("plugin:dialog|message", {true, "", "main", "main"}, args,
                   [&](Result<json> a) { answer = std::move(a); });
    ASSERT_TRUE(spin_until([&] { return answer.has_value(); })) << args.dump();
    EXPECT_EQ(text_of(*answer), std::string("error ") + expected) << args.dump();
  }
  EXPECT_EQ(app.dialog_service.count(), 0u);
}

// The opener carries its page script, main frame only, just when built with true; the dialog's
// message sits among the blocking handlers, which run on the channel's lane as tested above; the
// updater has a command table with no handlers.
TEST(ShellPlugins, CarryTheirCommandsAndScripts) {
  auto opener = make_url_opener_plugin(true);
  EXPECT_EQ(opener.description.name, "opener");
  ASSERT_EQ(opener.description.scripts.size(), 1u);
  EXPECT_TRUE(opener.description.scripts[0].main_frame_only);
  EXPECT_TRUE(make_url_opener_plugin(false).description.scripts.empty());
  ASSERT_NE(plugin_commands(opener), nullptr);
  EXPECT_EQ(plugin_commands(opener)->handlers.count("open_url"), 1u);

  auto dialog = make_message_dialog_plugin();
  EXPECT_EQ(dialog.description.name, "dialog");
  EXPECT_EQ(dialog.description.scripts.size(), 1u);
  EXPECT_EQ(plugin_commands(dialog)->blocking_handlers.count("message"), 1u);

  auto updater = make_updater_plugin();
  EXPECT_EQ(updater.description.name, "updater");
  EXPECT_TRUE(updater.description.scripts.empty());
  ASSERT_NE(plugin_commands(updater), nullptr);
  EXPECT_TRUE(plugin_commands(updater)->handlers.empty());

  // Another plug-in's state is never taken for a command table.
  Plugin other{{"other", {}, {}}, std::make_shared<PluginCommands>()};
  // A plug-in named other gets no table even with a PluginCommands state, and neither does a
  // default Plugin.
  EXPECT_EQ(plugin_commands(other), nullptr);
  EXPECT_EQ(plugin_commands(Plugin{}), nullptr);
}

}  // namespace
}  // namespace plovix::shell
