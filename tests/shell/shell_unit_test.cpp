// The shell's logic that needs no window: plug-in names, navigation hooks, MIME types and
// posting work to the main thread.
#include <gtest/gtest.h>

#include <glib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "platform/shell/credentials.h"
#include "platform/shell/downloads.h"
#include "platform/shell/main_thread.h"
#include "platform/shell/mime.h"
#include "platform/shell/navigation_gate.h"
#include "platform/shell/self_exec.h"
#include "platform/shell/shell.h"
#include "tests/channel/fake_app.h"

namespace plovix::shell {
namespace {

TEST(MakePlugin, RefusesOnlyEmptyAndReservedNames) {
  struct Case {
    const char* name;
    bool accepted;
  } cases[] = {
      {"plovix-navigation", true}, {"smoke", true},     {"Opener", true},  // case matters
      {"", false},                 {"core", false},     {"opener", false},
      {"dialog", false},           {"updater", false},
  };
  for (const auto& c : cases) {
    auto plugin = make_plugin(PluginDescription{c.name, {}, {}});
    EXPECT_EQ(plugin.has_value(), c.accepted) << '"' << c.name << '"';
  }
}

TEST(AppBuilder, KeepsPluginsInRegistrationOrder) {
  auto builder = create_app_builder();
  for (const char* name : {"b", "a", "c"}) add_plugin(builder, *make_plugin({name, {}, {}}));
  ASSERT_EQ(builder.plugins.size(), 3u);
  EXPECT_EQ(builder.plugins[0].description.name, "b");
  EXPECT_EQ(builder.plugins[2].description.name, "c");
}

// A web view that only serves as the hooks' argument.
struct NullWebview final : WebviewOps {
  Result<void> navigate(const url::ParsedUrl&) override { return {}; }
  Result<void> evaluate_script(std::string) override { return {}; }
  Result<url::ParsedUrl> read_url() override { return make_error("none"); }
  Result<void> set_cookie(const WebviewCookie&) override { return {}; }
  AppOps& app() override { std::abort(); }
};

// Hooks that log what they are asked; hook i refuses addresses containing refusals[i].
struct HookLog {
  std::vector<std::string> asked;
  std::vector<NavigationHook> hooks(std::vector<std::string> refusals) {
    std::vector<NavigationHook> result;
    for (std::size_t i = 0; i < refusals.size(); ++i) {
      result.push_back([this, i, refusal = refusals[i]](WebviewOps&, const url::ParsedUrl& a) {
        asked.push_back(std::to_string(i) + " " + std::string(a.href()));
        return refusal.empty() || a.href().find(refusal) == std::string_view::npos;
      });
    }
    return result;
  }
};

TEST(NavigationHooks, AskedInOrderUntilTheFirstRefusal) {
  NullWebview view;
  HookLog log;
  auto hooks = log.hooks({"", "bad", "bad"});
  hooks.insert(hooks.begin() + 1, NavigationHook{});  // an empty hook allows
  EXPECT_FALSE(ask_navigation_hooks(hooks, view, "https://bad.example/"));
  EXPECT_EQ(log.asked, (std::vector<std::string>{"0 https://bad.example/", "1 https://bad.example/"}));

  log.asked.clear();
  EXPECT_TRUE(ask_navigation_hooks(hooks, view, "https://good.example/"));
  EXPECT_EQ(log.asked.size(), 3u);
}

TEST(NavigationHooks, UnparsableAddressIsAllowedWithoutAsking) {
  NullWebview view;
  HookLog log;
  auto hooks = log.hooks({"x"});
  for (const char* address : {"", "no scheme", "http://[::1"}) {
    EXPECT_TRUE(ask_navigation_hooks(hooks, view, address)) << address;
  }
  EXPECT_TRUE(log.asked.empty());
}

TEST(NavigationGate, EachNavigationIsAskedOnce) {
  NullWebview view;
  HookLog log;
  NavigationGate gate(log.hooks({"refused"}));

  // Ordinary navigation, judged at the main frame's answer; cancelling it leaves no error page.
  gate.on_main_load_started();
  EXPECT_FALSE(gate.on_main_response(view, "https://a.example/refused"));
  EXPECT_FALSE(gate.on_main_load_failed(view, "https://a.example/refused", true));
  EXPECT_EQ(log.asked.size(), 1u);

  // An allowed new window loads here and is not asked again at its answer ...
  log.asked.clear();
  EXPECT_EQ(gate.on_new_window(view, "https://a.example/new"), NewWindowDisposition::load_in_place);
  gate.on_main_load_started();
  EXPECT_TRUE(gate.on_main_response(view, "https://a.example/new"));
  EXPECT_EQ(log.asked.size(), 1u);
  // ... but a redirect to another address is.
  EXPECT_EQ(gate.on_new_window(view, "https://a.example/hop"), NewWindowDisposition::load_in_place);
  gate.on_main_load_started();
  EXPECT_FALSE(gate.on_main_response(view, "https://a.example/refused-target"));
  EXPECT_EQ(log.asked.size(), 3u);

  // A refused new window is asked once and loads nothing.
  log.asked.clear();
  EXPECT_EQ(gate.on_new_window(view, "https://a.example/refused-popup"), NewWindowDisposition::drop);
  EXPECT_EQ(log.asked.size(), 1u);
}

// The shell's own load of a new window skips the engine's checks for page navigations, so
// only web addresses load in place.
TEST(NavigationGate, NewWindowLoadsOnlyAllowedWebAddressesInPlace) {
  using D = NewWindowDisposition;
  struct Case {
    const char* address;
    D expected;
    const char* why;
  };
  const Case cases[] = {
      {"https://a.example/x", D::load_in_place, "allowed https"},
      {"http://a.example/x", D::load_in_place, "allowed http"},
      {"https://a.example/refused", D::drop, "refused: the hooks hand it on"},
      {"javascript:fetch('https://e.example/?'+document.cookie)", D::drop, "script in the page"},
      {"JavaScript:alert(1)", D::drop, "scheme case"},
      {"data:text/html,<p>phish</p>", D::drop, "data document as the window"},
      {"file:///etc/passwd", D::drop, "local file"},
      {"blob:https://a.example/0b2c", D::drop, "blob, even of an allowed origin"},
      {"about:blank", D::drop, "blank page"},
      {"plovix://localhost/", D::drop, "the shell's own pages"},
      {"resource:///org/x", D::drop, "resources"},
      {"mailto:someone@example.org", D::open_with_system, "mail program"},
      {"tel:+15550100", D::open_with_system, "telephone"},
      {"ftp://a.example/f", D::open_with_system, "another program's scheme"},
      {"web+unknown:x", D::open_with_system, "unknown scheme"},
      {"mailto:refused@example.org", D::drop, "refused by the hooks"},
      {"not an address", D::drop, "does not parse"},
  };
  NullWebview view;
  HookLog log;
  NavigationGate gate(log.hooks({"refused"}));
  for (const auto& c : cases) {
    EXPECT_EQ(gate.on_new_window(view, c.address), c.expected) << c.why << ": " << c.address;
  }
  // Every address that parses is put to the hooks first, once.
  EXPECT_EQ(log.asked.size(), std::size(cases) - 1);
}

TEST(OpenWithSystem, ReportsAnAddressNoProgramTakesInOneLine) {
  struct Opener final : UrlOpener {
    std::vector<std::string> opened;
    std::string error;
    Result<void> open_url_with_system(std::string_view address) override {
      opened.emplace_back(address);
      if (!error.empty()) return make_error(error);
      return {};
    }
  } opener;
  ::testing::internal::CaptureStderr();
  EXPECT_TRUE(open_with_system_or_report(opener, "mailto:a@example.org"));
  opener.error = "Operation not supported\nby GIO";
  EXPECT_FALSE(open_with_system_or_report(opener, "web+x:y"));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "plovix-shell: failed to open web+x:y: Operation not supported by GIO\n");
  EXPECT_EQ(opener.opened, (std::vector<std::string>{"mailto:a@example.org", "web+x:y"}));
}

// A web view of a recording application, for hooks that hand addresses on.
struct AppWebview final : WebviewOps {
  testing::FakeApp fake_app;
  Result<void> navigate(const url::ParsedUrl&) override { return {}; }
  Result<void> evaluate_script(std::string) override { return {}; }
  Result<url::ParsedUrl> read_url() override { return make_error("none"); }
  Result<void> set_cookie(const WebviewCookie&) override { return {}; }
  AppOps& app() override { return fake_app; }
};

TEST(NavigationGate, WouldAllowAsksTheHooksWithoutHandingAnythingOn) {
  AppWebview view;
  NavigationHook hands_off = [](WebviewOps& webview, const url::ParsedUrl& address) {
    if (address.host() == "ok.example") return true;
    (void)webview.app().url_opener().open_url_with_system(address.href());
    return false;
  };
  NavigationGate gate({hands_off});
  EXPECT_TRUE(gate.would_allow(view, "https://ok.example/"));
  EXPECT_FALSE(gate.would_allow(view, "https://evil.example/"));
  EXPECT_TRUE(view.fake_app.opener.opened.empty());
  // Asking for real still hands the refused address on.
  EXPECT_EQ(gate.on_new_window(view, "https://evil.example/"), NewWindowDisposition::drop);
  EXPECT_EQ(view.fake_app.opener.opened, std::vector<std::string>{"https://evil.example/"});
}

TEST(Downloads, SuggestedNameIsReducedToAPlainFileName) {
  const std::pair<const char*, const char*> cases[] = {
      {"report.pdf", "report.pdf"},
      {"../../.bashrc", "bashrc"},
      {"/etc/cron.d/job", "job"},
      {"..\\..\\Start Menu\\run.bat", "run.bat"},
      {"...hidden", "hidden"},
      {" . .profile", "profile"},
      {"a\tb\nc.txt", "a_b_c.txt"},
      {"dir/", "download"},
      {"..", "download"},
      {"", "download"},
      {"r\u00e9sum\u00e9 (final).txt", "r\u00e9sum\u00e9 (final).txt"},
  };
  for (const auto& [suggested, expected] : cases) {
    EXPECT_EQ(plain_file_name(suggested), expected) << suggested;
  }
}

TEST(Downloads, NumberedNamesKeepTheExtension) {
  EXPECT_EQ(numbered_file_name("notes.txt", 0), "notes.txt");
  EXPECT_EQ(numbered_file_name("notes.txt", 1), "notes (1).txt");
  EXPECT_EQ(numbered_file_name("archive.tar.gz", 2), "archive.tar (2).gz");
  EXPECT_EQ(numbered_file_name("README", 3), "README (3)");
}

TEST(Downloads, NeverOpensAFileThatIsAlreadyThere) {
  namespace fs = std::filesystem;
  char pattern[] = "/tmp/plovix-downloads-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const fs::path folder(pattern);
  std::ofstream(folder / "notes.txt") << "mine";
  // A link in the folder is a name in use too: nothing is written through it.
  fs::create_symlink(folder / "elsewhere.txt", folder / "notes (1).txt");

  auto first = create_download_file(folder, "notes.txt");
  auto second = create_download_file(folder, "notes.txt");
  ASSERT_TRUE(first) << first.error().text;
  ASSERT_TRUE(second) << second.error().text;
  EXPECT_EQ(*first, (folder / "notes (2).txt").string());
  EXPECT_EQ(*second, (folder / "notes (3).txt").string());
  std::stringstream mine;
  mine << std::ifstream(folder / "notes.txt").rdbuf();
  EXPECT_EQ(mine.str(), "mine");
  EXPECT_FALSE(fs::exists(folder / "elsewhere.txt"));
  EXPECT_EQ(fs::file_size(*first), 0u);

  EXPECT_FALSE(create_download_file((folder / "missing").string(), "x.txt"));
  fs::remove_all(folder);
}

TEST(Downloads, OnlyTheServiceMayDownload) {
  auto allowed = [](std::string_view address) {
    return address.find("evil") == std::string_view::npos;
  };
  struct Case {
    const char* address;
    DownloadOrigin origin;
    bool expected;
    const char* why;
  };
  const Case cases[] = {
      {"https://app.example/report", {"document", "same-origin", "https://app.example/"}, true,
       "the main document's own download"},
      {"https://app.example/export", {"iframe", "same-origin", "https://app.example/app"}, true,
       "a frame of the service"},
      {"https://evil.example/dl", {"iframe", "same-origin", "https://evil.example/f"}, false,
       "a third-party frame navigating itself"},
      {"https://app.example/export", {"iframe", "cross-site", "https://evil.example/f"}, false,
       "a third-party frame sending its frame to the service's file"},
      {"https://evil.example/dl2", {"", "", "https://evil.example/g"}, false,
       "a download link in a third-party frame"},
      {"https://app.example/dl", {"", "", "https://evil.example/g"}, false,
       "a third party's download link to the service"},
      {"blob:https://evil.example/5f2e", {"", "", ""}, false, "a third party's blob"},
      {"blob:https://app.example/5f2e", {"", "", ""}, true, "the service's blob"},
      {"data:text/plain,x", {"", "", ""}, false, "no origin to judge"},
      {"https://app.example/dl", {"", "", ""}, true, "no referrer: judged by the address"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(download_allowed(c.address, c.origin, allowed), c.expected) << c.why;
  }
}

TEST(Credentials, DialogOnlyForProxiesAndHostsTheWindowMayShow) {
  auto allowed = [](std::string_view a) { return a.find("evil") == std::string_view::npos; };
  EXPECT_TRUE(credential_dialog_allowed("https://app.example:443", false, allowed));
  EXPECT_TRUE(credential_dialog_allowed("https://evil.example", true, allowed)) << "proxy";
  EXPECT_FALSE(credential_dialog_allowed("https://evil.example:443", false, allowed));
  EXPECT_FALSE(credential_dialog_allowed("null", false, allowed)) << "opaque origin";
  EXPECT_FALSE(credential_dialog_allowed("", false, allowed));
}

// A refused host's credential request cancels its load before any answer: the main-frame
// failure that follows is judged (and handed on) like a load that never had an answer.
TEST(NavigationGate, LoadCancelledForCredentialsIsJudgedOnce) {
  NullWebview view;
  HookLog log;
  NavigationGate gate(log.hooks({"refused"}));
  gate.on_main_load_started();
  gate.note_cancelled_credentials("refused.example");
  EXPECT_FALSE(gate.cancelled_for_credentials("https://other.example/"));
  EXPECT_TRUE(gate.cancelled_for_credentials("https://refused.example/secret"));
  EXPECT_FALSE(gate.on_main_load_failed(view, "https://refused.example/secret", false));
  EXPECT_EQ(log.asked, std::vector<std::string>{"0 https://refused.example/secret"});
  // Used up: a later cancellation of the same host is an ordinary one.
  EXPECT_FALSE(gate.cancelled_for_credentials("https://refused.example/secret"));
}

// A redirect to plain http carries no Sec-Fetch header: a refused one is stopped before its
// request, and handed on only when the main frame's load fails with it.
TEST(NavigationGate, RedirectOfUnknownFrameIsStoppedBeforeItsRequest) {
  AppWebview view;
  NavigationHook hands_off = [](WebviewOps& webview, const url::ParsedUrl& address) {
    if (address.href().find("refused") == std::string_view::npos) return true;
    (void)webview.app().url_opener().open_url_with_system(address.href());
    return false;
  };
  NavigationGate gate({hands_off});
  auto& opened = view.fake_app.opener.opened;

  EXPECT_TRUE(gate.on_unknown_redirect(view, "http://localhost/ok"));
  // The main frame's redirect: stopped, then handed on once at the main load's failure.
  gate.on_main_load_started();
  EXPECT_FALSE(gate.on_unknown_redirect(view, "http://refused.example/landing"));
  EXPECT_TRUE(opened.empty());
  EXPECT_FALSE(gate.on_main_load_failed(view, "http://refused.example/landing", true));
  EXPECT_FALSE(gate.on_main_load_failed(view, "http://refused.example/landing", true));
  EXPECT_EQ(opened, std::vector<std::string>{"http://refused.example/landing"});
  // A frame's: stopped, and nothing is handed on when the main frame does not fail with it.
  opened.clear();
  gate.on_main_load_started();
  EXPECT_FALSE(gate.on_unknown_redirect(view, "http://refused.example/frame"));
  gate.on_main_load_started();
  EXPECT_FALSE(gate.on_main_load_failed(view, "http://refused.example/frame", true));
  EXPECT_TRUE(opened.empty());
}

TEST(NavigationGate, AnnouncedTopLevelNavigationIsJudgedBeforeItsRequest) {
  NullWebview view;
  HookLog log;
  NavigationGate gate(log.hooks({"refused"}));

  // Unannounced: frame unknown, so it goes on and is judged at the answer.
  EXPECT_TRUE(gate.on_navigation_action(view, "https://a.example/refused"));
  EXPECT_TRUE(log.asked.empty());

  // Announced (a main-document click, or a load the shell issues): refused before sending.
  gate.expect_top_level("https://a.example/refused");
  EXPECT_FALSE(gate.on_navigation_action(view, "https://a.example/refused"));
  // The note is used up: the same address again, e.g. from a frame, is not asked up front.
  EXPECT_TRUE(gate.on_navigation_action(view, "https://a.example/refused"));
  EXPECT_EQ(log.asked.size(), 1u);

  // Allowed up front, then not asked again when its answer comes.
  gate.expect_top_level("https://a.example/ok");
  EXPECT_TRUE(gate.on_navigation_action(view, "https://a.example/ok"));
  gate.on_main_load_started();
  EXPECT_TRUE(gate.on_main_response(view, "https://a.example/ok"));
  EXPECT_EQ(log.asked.size(), 2u);

  // A new document drops notes that never turned into a navigation.
  gate.expect_top_level("https://a.example/refused-later");
  gate.on_main_document_committed();
  EXPECT_TRUE(gate.on_navigation_action(view, "https://a.example/refused-later"));
  EXPECT_EQ(log.asked.size(), 2u);
}

TEST(NavigationGate, MainFrameRedirectIsJudgedBeforeItsRequest) {
  NullWebview view;
  HookLog log;
  NavigationGate gate(log.hooks({"refused"}));

  // Allowed first hop, then a refused redirect target: asked once, and the failure of the
  // cancelled load that follows neither asks again nor shows the engine's error page.
  gate.expect_top_level("https://a.example/hop");
  EXPECT_TRUE(gate.on_navigation_action(view, "https://a.example/hop"));
  gate.on_main_load_started();
  EXPECT_FALSE(gate.on_top_level_action(view, "https://b.example/refused"));
  EXPECT_FALSE(gate.on_main_load_failed(view, "https://b.example/refused", false));
  EXPECT_EQ(log.asked, (std::vector<std::string>{"0 https://a.example/hop",
                                                 "0 https://b.example/refused"}));

  // An allowed redirect target is not asked again when it answers.
  log.asked.clear();
  gate.on_main_load_started();
  EXPECT_TRUE(gate.on_top_level_action(view, "https://b.example/ok"));
  EXPECT_TRUE(gate.on_main_response(view, "https://b.example/ok"));
  EXPECT_EQ(log.asked.size(), 1u);

  // A later load of the once-refused address that fails on its own is judged again.
  log.asked.clear();
  gate.on_main_load_started();
  EXPECT_FALSE(gate.on_main_load_failed(view, "https://b.example/refused", false));
  EXPECT_EQ(log.asked.size(), 1u);
}

TEST(NavigationGate, LoadFailingBeforeAnyAnswerIsJudgedAtTheFailure) {
  NullWebview view;
  HookLog log;
  NavigationGate gate(log.hooks({"refused"}));

  // Unknown host on a refused address: handed to the hooks, no error page.
  gate.on_main_load_started();
  EXPECT_FALSE(gate.on_main_load_failed(view, "https://refused.invalid/", false));
  // Unknown host on an allowed address: the engine's error page.
  gate.on_main_load_started();
  EXPECT_TRUE(gate.on_main_load_failed(view, "https://ok.invalid/", false));
  EXPECT_EQ(log.asked.size(), 2u);
  // A load that already had its answer judged is not asked again when it fails later.
  gate.on_main_load_started();
  EXPECT_TRUE(gate.on_main_response(view, "https://ok.example/"));
  EXPECT_TRUE(gate.on_main_load_failed(view, "https://ok.example/", false));
  EXPECT_EQ(log.asked.size(), 3u);
}

TEST(MimeType, ByExtension) {
  struct Case {
    const char* path;
    const char* type;
  } cases[] = {
      {"/index.html", "text/html"},
      {"/assets/app.JS", "text/javascript"},  // extension case does not matter
      {"/a.b/style.css", "text/css"},         // the dot in a folder name is not the extension
      {"/icon.svg", "image/svg+xml"},
      {"/font.woff2", "font/woff2"},
      {"/data.json", "application/json"},
      {"/README", "application/octet-stream"},
      {"/trailing.", "application/octet-stream"},
      {"/archive.xyz", "application/octet-stream"},
  };
  for (const auto& c : cases) EXPECT_EQ(mime_type_for_path(c.path), c.type) << c.path;
}

TEST(MainThread, WorkerCallsRunOnTheLoopThreadAndBlockingCallsGetTheAnswer) {
  MainThread main_thread;  // this test's thread owns the default context
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  std::atomic<bool> posted_ran_on_main{false};
  int answer = 0;
  std::thread worker([&] {
    main_thread.run_or_post([&] { posted_ran_on_main = main_thread.is_current(); });
    answer = main_thread.call_blocking<int>([&] { return main_thread.is_current() ? 42 : -1; });
    MainThread::post([loop] { g_main_loop_quit(loop); });
  });
  g_main_loop_run(loop);
  worker.join();
  g_main_loop_unref(loop);
  EXPECT_TRUE(posted_ran_on_main);
  EXPECT_EQ(answer, 42);

  bool ran_at_once = false;
  main_thread.run_or_post([&] { ran_at_once = true; });
  EXPECT_TRUE(ran_at_once);
  // On the main thread a blocking call runs at once instead of waiting for its own loop.
  EXPECT_EQ(main_thread.call_blocking<int>([&] { return main_thread.is_current() ? 7 : -1; }), 7);
}

TEST(SelfExec, SavesTheArgumentsAndEnvironmentOfTheProcess) {
  ASSERT_EQ(setenv("PLOVIX_SELF_EXEC_PROBE", "probe value", 1), 0);
  auto self = save_self_exec();
  ASSERT_TRUE(self) << self.error().text;
  EXPECT_TRUE(self->path.starts_with("/"));
  EXPECT_EQ(self->path.find("(deleted)"), std::string::npos);
  ASSERT_FALSE(self->argv.empty());
  EXPECT_NE(std::find(self->env.begin(), self->env.end(), "PLOVIX_SELF_EXEC_PROBE=probe value"),
            self->env.end());
}

TEST(SelfExec, ReplacesTheProcessWithTheSavedProgramArgumentsAndEnvironment) {
  // The saved environment is passed on, not the one of the moment of the restart.
  SelfExec self{"/bin/sh", {"sh", "-c", "exit $PROBE_CODE", "ignored"}, {"PROBE_CODE=7"}};
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    setenv("PROBE_CODE", "9", 1);
    exec_self(self);
    _exit(100);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 7);

  const Error failed = exec_self(SelfExec{"/nonexistent/plovix", {"plovix"}, {}});
  EXPECT_NE(failed.text.find("/nonexistent/plovix"), std::string::npos) << failed.text;
}

}  // namespace
}  // namespace plovix::shell
