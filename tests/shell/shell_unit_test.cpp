// The shell's logic that needs no window: plug-in names, navigation hooks, MIME types and
// posting work to the main thread.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <glib.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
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
      {"MAILTO:someone@example.org", D::open_with_system, "scheme case"},
      {"tel:+15550100", D::open_with_system, "telephone"},
      // Other programs are never started for a page.
      {"ssh://attacker@e.example", D::drop_reported, "remote shell"},
      {"smb://e.example/share", D::drop_reported, "file share"},
      {"sftp://e.example/x", D::drop_reported, "file transfer"},
      {"vnc://e.example", D::drop_reported, "remote desktop"},
      {"ftp://a.example/f", D::drop_reported, "ftp, which the engine does not show"},
      {"web+unknown:x", D::drop_reported, "unknown scheme"},
      {"mailtox:someone@example.org", D::drop_reported, "a longer scheme"},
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
  EXPECT_FALSE(open_with_system_or_report(opener, "tel:+15550100"));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "plovix-shell: failed to open tel:+15550100: Operation not supported by GIO\n");
  EXPECT_EQ(opener.opened, (std::vector<std::string>{"mailto:a@example.org", "tel:+15550100"}));
}

// Only what open_url would open reaches the system; the rest is dropped in one line that
// names the scheme, not the page's address.
TEST(OpenWithSystem, DropsOtherProgramsAddressesInOneLine) {
  struct Opener final : UrlOpener {
    std::vector<std::string> opened;
    Result<void> open_url_with_system(std::string_view address) override {
      opened.emplace_back(address);
      return {};
    }
  } opener;
  const std::string long_scheme(5000, 'x');
  const std::pair<std::string, const char*> cases[] = {
      {"ssh://attacker@evil.example", "(ssh:)"},
      {"SMB://evil.example/share", "(smb:)"},
      {"ftp://evil.example/x", "(ftp:)"},
      {"web+evil:pay\nload", "(web+evil:)"},  // a control anywhere drops the address
      {"file:///etc/passwd", "(file:)"},
      {"https://evil.example/\rx", "(https:)"},
      {"no scheme", "(no scheme)"},
      {long_scheme + ":x", "(xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx...:)"},
  };
  for (const auto& [address, named] : cases) {
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(open_with_system_or_report(opener, address));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              std::string("plovix-shell: dropped an address for another program ") + named + "\n")
        << address.substr(0, 40);
  }
  EXPECT_TRUE(opener.opened.empty());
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

std::string times(std::string_view piece, int count) {
  std::string out;
  for (int i = 0; i < count; ++i) out += piece;
  return out;
}

TEST(Downloads, NamesOverTheLimitAreCutAtACharacterBoundary) {
  struct Case {
    std::string name;
    unsigned n;
    std::size_t max_bytes;
    std::string expected;
    const char* why;
  } cases[] = {
      {"notes.txt", 1, 13, "notes (1).txt", "fits exactly: unchanged"},
      {"notes.txt", 1, 12, "note (1).txt", "one byte over: the stem gives it up"},
      {"\u65e5\u672c\u8a9e.txt", 0, 12, "\u65e5\u672c.txt", "a 3-byte character is not split"},
      {"\U0001F600\U0001F600.png", 2, 13, "\U0001F600 (2).png", "nor a 4-byte one"},
      {"\U0001F600.txt", 1, 8, "\U0001F600 (1)",
       "no room for a character and the extension: the whole name is cut"},
      {"report." + times("x", 40), 1, 20, "report.xxxxxxxxx (1)",
       "an extension this long is part of the name"},
      {"\xff\xfe\xfd\xfc.txt", 0, 6, "\xff\xfe.txt", "each ill-formed byte counts as one"},
      {"\U0001F600\U0001F600", 0, 3, "", "not one character fits"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(numbered_file_name(c.name, c.n, c.max_bytes), c.expected) << c.why;
  }
}

TEST(Downloads, LongNamesAreShortenedToWhatTheFolderTakesAndCreated) {
  namespace fs = std::filesystem;
  const std::string ascii = times("a", 300) + ".pdf";
  const std::string cjk = times("\u65e5", 100) + ".txt";  // 3 bytes each
  struct Case {
    std::string name;
    std::vector<std::string> created;  // by successive downloads of that name
    const char* why;
  } cases[] = {
      {ascii,
       {times("a", 251) + ".pdf", times("a", 247) + " (1).pdf", times("a", 247) + " (2).pdf"},
       "the extension and \" (n)\" are kept"},
      {cjk, {times("\u65e5", 83) + ".txt", times("\u65e5", 82) + " (1).txt"},
       "cut before a character that would not fit whole"},
      {times("\U0001F600", 80) + ".png", {times("\U0001F600", 62) + ".png"}, "4-byte characters"},
      {"x." + times("e", 300), {"x." + times("e", 253), "x." + times("e", 249) + " (1)"},
       "an absurd extension is cut like the rest of the name"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    char pattern[] = "/tmp/plovix-downloads-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const fs::path folder(pattern);
    ASSERT_EQ(pathconf(pattern, _PC_NAME_MAX), 255) << "the expected names assume 255 bytes";
    for (const auto& expected : c.created) {
      auto created = create_download_file(folder, c.name);
      ASSERT_TRUE(created) << created.error().text;
      EXPECT_EQ(*created, (folder / expected).string());
      EXPECT_TRUE(fs::is_regular_file(*created));
    }
    fs::remove_all(folder);
  }
}

TEST(Downloads, NameIsShortenedFurtherWhenThePathIsTooLong) {
  // A folder whose path leaves less than a full name below PATH_MAX: the system refuses the
  // longer names with ENAMETOOLONG, and the longest that fits is taken.
  namespace fs = std::filesystem;
  char pattern[] = "/tmp/plovix-downloads-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  fs::path folder(pattern);
  while (folder.string().size() < PATH_MAX - 200) folder /= times("d", 150);
  fs::create_directories(folder);
  auto created = create_download_file(folder, times("b", 300) + ".zip");
  ASSERT_TRUE(created) << created.error().text;
  const std::size_t room = PATH_MAX - 1 - folder.string().size() - 1;  // NUL and slash
  EXPECT_EQ(*created, (folder / (times("b", static_cast<int>(room) - 4) + ".zip")).string());
  EXPECT_TRUE(fs::is_regular_file(*created));
  fs::remove_all(pattern);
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

// Makes this process's close_range fail with ENOSYS, as kernels before 5.11 do for
// CLOSE_RANGE_CLOEXEC (they reject the flag or lack the call).
bool refuse_close_range() {
#if defined(__x86_64__)
  constexpr std::uint32_t arch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
  constexpr std::uint32_t arch = AUDIT_ARCH_AARCH64;
#endif
  sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, arch, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_close_range, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | ENOSYS),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  sock_fprog program{static_cast<unsigned short>(std::size(filter)), filter};
  return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
         prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0 &&
         close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) != 0 && errno == ENOSYS;
}

TEST(SelfExec, OnlyTheStandardStreamsReachTheNewProgram) {
  struct Case {
    const char* why;
    const char* fallback_folder;  // nullptr: the fallback is not run
    bool through_exec_self;
    bool without_close_range;
    const char* reaching;
  } cases[] = {
      {"unmarked, they reach it (the report sees them)", nullptr, false, false,
       "0,1,2,3,4,5,6,900"},
      {"fallback over the listed descriptors", "/proc/self/fd", false, false, "0,1,2"},
      {"fallback without /proc: every number below the limit", "/nonexistent", false, false,
       "0,1,2"},
      {"exec_self", nullptr, true, false, "0,1,2"},
      {"exec_self on a kernel without close_range", nullptr, true, true, "0,1,2"},
  };
  char folder[] = "/tmp/plovix-fds-XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  const std::string report = std::string(folder) + "/report.json";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    std::filesystem::remove(report);
    const SelfExec self{PLOVIX_FD_REPORT, {"fd_report"}, {"PLOVIX_PROBE_REPORT=" + report}};
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // The standard streams first, so that the descriptors opened below are 3 and up; then
      // nothing of the test's own may be open at those numbers.
      for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) < 0 && open("/dev/null", O_RDWR) != fd) _exit(101);
      }
      close_range(3, ~0U, 0);
      int ends[2];
      if (open("/dev/null", O_RDONLY) != 3 || pipe(ends) != 0 || dup(0) != 6 ||
          dup2(ends[1], 900) != 900) {
        _exit(102);
      }
      if (c.fallback_folder != nullptr && !mark_descriptors_close_on_exec(c.fallback_folder)) {
        _exit(103);
      }
      if (c.without_close_range && !refuse_close_range()) _exit(105);
      if (c.through_exec_self) {
        exec_self(self);
      } else {
        std::vector<char*> argv{const_cast<char*>(self.argv[0].c_str()), nullptr};
        std::vector<char*> env{const_cast<char*>(self.env[0].c_str()), nullptr};
        execve(self.path.c_str(), argv.data(), env.data());
      }
      _exit(104);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0);
    std::stringstream text;
    text << std::ifstream(report).rdbuf();
    const std::string json = text.str();
    const std::string_view key = "\"fds\": [";
    const auto start = json.find(key);
    ASSERT_NE(start, std::string::npos) << json;
    const auto from = start + key.size();
    EXPECT_EQ(json.substr(from, json.find(']', from) - from), c.reaching);
  }
  std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace plovix::shell
