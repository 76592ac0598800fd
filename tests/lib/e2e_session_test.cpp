/*
 * Tests start_e2e_session by running it over the fake platform and comparing the time-stamped
 * operation log with the expected sequence. Each test fills the fake environment and web view,
 * then calls start_and_run, which starts the hook and lets 120 s of virtual time pass. In the
 * expected runs the starter reads the token, sets the cookie, reads the origin and takes the
 * runtime before it returns. The task then navigates at 3 s and checks the address at 15 s. If the
 * view is still on a sign-in page, the task writes the cookie from an isolated script and checks
 * again at 27 s. Other tests cover origin handling, failures that are not reported, and masking
 * the token in printed lines.
 */
#include "src/e2e_session/e2e_session.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "plovix/settings.h"
#include "tests/lib/e2e_hook_deps.h"
#include "tests/lib/fake_platform.h"

namespace plovix {
namespace {

using std::chrono::seconds;
using testing::FakePlatform;
using testing::Operation;
using testing::page_moves_to;
using testing::parsed;
using testing::web_origin;

// The navigate address expected when PLOVIX_E2E_ORIGIN is unset or blank, as the first OriginRules
// cases show.
const std::string app_url = web_origin + "/app";
const std::string domain = std::string(settings::service_domain);

// Adapts start_e2e_session to the (window, deps) call that start_hook makes.
void starter(shell::MainWindowHandle& window, const E2eHookDeps& deps) {
  start_e2e_session(window, deps);
}
// Runs the hook, advances virtual time by 120 s, and expects no task to be left pending.
void start_and_run(FakePlatform& platform) { testing::start_and_run_hook(platform, starter); }

// The starter's part, then the navigation 3 s into the task.
std::vector<Operation> start_operations(const std::string& token) {
  // The cookie is set before the origin is read. The runtime is taken last, just before the
  // starter returns, so the navigate entry is the first one stamped by the task.
  return {
      {seconds(0), "read_env PLOVIX_E2E_AUTH_SESSION"},
      {seconds(0), "set_cookie auth_session=" + token},
      {seconds(0), "read_env PLOVIX_E2E_ORIGIN"},
      {seconds(0), "runtime"},
      {seconds(0), "starter returned"},
      {seconds(3), "navigate " + app_url},
  };
}

// Takes the first vector by value so it can append to it and return it without altering the
// caller's copy.
std::vector<Operation> concat(std::vector<Operation> a, const std::vector<Operation>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Rebuilds the exact script the fallback evaluates. The cookie text and the target address are
// each passed through text::quote_text_literal, so quotes and backslashes in the token end up
// inside a literal. The cookie written here carries no HttpOnly flag, unlike the one set through
// the shell.
std::string page_script(const std::string& token, const std::string& address = app_url) {
  return "document.cookie = " +
         text::quote_text_literal("auth_session=" + token + "; domain=." + domain +
                                  "; path=/; secure; samesite=lax") +
         "; location.replace(" + text::quote_text_literal(address) + ");";
}

TEST(E2eSession, CookieSignInOpensTheAppAndChecksOnce) {
  FakePlatform platform;
  // The surrounding ASCII and ideographic white space is trimmed, so the cookie value and the
  // logged set_cookie entry are both "tok-123".
  platform.env.values["PLOVIX_E2E_AUTH_SESSION"] = " \t tok-123\u3000\n";
  // The fake navigate at 3 s replaces this address with app_url, so the check at 15 s finds the
  // app page, not a sign-in page, and no fallback runs.
  platform.app->webview->current_url = parsed("about:blank");
  start_and_run(platform);

  EXPECT_EQ(platform.log.operations,
            concat(start_operations("tok-123"),
                   {{seconds(15), "read_url"},
                    {seconds(15), "read_url"},
                    {seconds(15), "line plovix e2e: signed in via set_cookie (" + app_url + ")"}}));

  // Only the shell's set_cookie adds to this list; the page script never reaches it.
  ASSERT_EQ(platform.app->webview->cookies.size(), 1u);
  const auto& cookie = platform.app->webview->cookies[0];
  EXPECT_EQ(cookie.name, "auth_session");
  EXPECT_EQ(cookie.value, "tok-123");
  EXPECT_EQ(cookie.domain, "." + domain);
  EXPECT_EQ(cookie.path, "/");
  EXPECT_EQ(cookie.secure, true);
  EXPECT_EQ(cookie.http_only, true);
  EXPECT_EQ(cookie.same_site, shell::SameSite::lax);
  EXPECT_EQ(cookie.max_age_seconds, std::nullopt) << "a session cookie";
}

// The view moves to /auth at 4 s, after the 3 s navigate, so the check at 15 s sees a sign-in
// page. The move at 20 s then decides the outcome of the second check.
TEST(E2eSession, SignInPageGetsThePageCookieAndASecondCheck) {
  struct Case {
    const char* page_after_script;
    const char* outcome;
  };
  const Case cases[] = {
      {"/app", "signed in"},
      {"/auth/login", "still signed out"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.page_after_script);
    FakePlatform platform;
    // Quotes and backslashes reach the page's cookie text unchanged.
    platform.env.values["PLOVIX_E2E_AUTH_SESSION"] = " a\"b\\c ";
    // Posted before the run starts, so this move takes effect ahead of any task step due at the
    // same instant.
    page_moves_to(platform, seconds(4), web_origin + "/auth?next=%2Fapp");
    page_moves_to(platform, seconds(20), web_origin + c.page_after_script);
    start_and_run(platform);

    // The second check falls 12 s after the fallback: 15 s + 12 s = 27 s.
    const auto expected =
        concat(start_operations("a\"b\\c"),
               {
                   {seconds(15), "read_url"},
                   {seconds(15), "read_url"},
                   {seconds(15), "line plovix e2e: set_cookie did not sign in (" + web_origin +
                                     "/auth?next=%2Fapp); writing cookie from page"},
                   {seconds(15), "evaluate_script[isolated] " + page_script("a\"b\\c")},
                   {seconds(27), "read_url"},
                   {seconds(27), "read_url"},
                   {seconds(27), "line plovix e2e: after page cookie: " + std::string(c.outcome) +
                                     " (" + web_origin + c.page_after_script + ")"},
               });
    EXPECT_EQ(platform.log.operations, expected);
  }
}

TEST(E2eSession, BlankTokenSwitchesTheHookOff) {
  // Whether a value is read as unset or trims to nothing, the hook stops right after reading the
  // token.
  const char* values[] = {"", "   ", "\t\n\u3000\u2003", "tok\xff", "\xed\xa0\x80"};
  for (const char* value : values) {
    FakePlatform platform;
    platform.env.values["PLOVIX_E2E_AUTH_SESSION"] = value;
    // Set only to show that the origin is never read once the token is rejected.
    platform.env.values["PLOVIX_E2E_ORIGIN"] = "https://other.example";
    start_and_run(platform);
    EXPECT_EQ(platform.log.whats(),
              (std::vector<std::string>{"read_env PLOVIX_E2E_AUTH_SESSION", "starter returned"}))
        << "value: " << value;
  }
  // A variable that is missing altogether produces the same two entries.
  FakePlatform unset;
  start_and_run(unset);
  EXPECT_EQ(unset.log.whats(),
            (std::vector<std::string>{"read_env PLOVIX_E2E_AUTH_SESSION", "starter returned"}));
}

TEST(E2eSession, OriginRules) {
  struct Case {
    std::optional<std::string> origin;
    std::string app_url;
  };
  const Case cases[] = {
      {std::nullopt, app_url},
      {"", app_url},
      {" \t ", app_url},
      {"/", app_url},
      {" /// ", app_url},
      {"https://staging.example", "https://staging.example/app"},
      {"https://staging.example///", "https://staging.example/app"},
      {"  https://staging.example/ \n", "https://staging.example/app"},
      {"https://staging.example:8443/base/", "https://staging.example:8443/base/app"},
  };
  for (const auto& c : cases) {
    FakePlatform platform;
    platform.env.values["PLOVIX_E2E_AUTH_SESSION"] = "tok";
    if (c.origin) platform.env.values["PLOVIX_E2E_ORIGIN"] = *c.origin;
    start_and_run(platform);
    const auto& ops = platform.log.operations;
    // Entries 0 to 4 are the starter's five, so index 5 is the navigate entry at 3 s.
    ASSERT_GE(ops.size(), 6u);
    EXPECT_EQ(ops[5], (Operation{seconds(3), "navigate " + c.app_url}))
        << "origin: " << c.origin.value_or("(unset)");
  }
}

// "no scheme/app" does not parse, so no navigate is logged. Because the view is already on /auth,
// the fallback still hands that raw text to location.replace.
TEST(E2eSession, AppAddressThatDoesNotParseIsStillHandedToThePage) {
  FakePlatform platform;
  platform.env.values["PLOVIX_E2E_AUTH_SESSION"] = "tok";
  platform.env.values["PLOVIX_E2E_ORIGIN"] = "no scheme";
  // This address makes the first check see a sign-in page without any navigation.
  platform.app->webview->current_url = parsed(web_origin + "/auth");
  start_and_run(platform);
  const auto whats = platform.log.whats();
  EXPECT_EQ(std::count_if(whats.begin(), whats.end(),
                          [](const std::string& w) { return w.starts_with("navigate"); }),
            0);
  EXPECT_NE(std::find(whats.begin(), whats.end(),
                      "evaluate_script[isolated] " + page_script("tok", "no scheme/app")),
            whats.end());
}

// With read_url failing, every check counts as signed out and the address is printed as "<url
// error: ...>". The navigate and evaluate failures add no lines of their own.
TEST(E2eSession, UnreadableAddressCountsAsSignedOutAndFailuresAreNotReported) {
  FakePlatform platform;
  platform.env.values["PLOVIX_E2E_AUTH_SESSION"] = "tok";
  platform.app->webview->read_url_error = "the web view is gone";
  platform.app->webview->navigate_error = "refused";
  platform.app->webview->evaluate_error = "no page";
  start_and_run(platform);
  const auto whats = platform.log.whats();
  // Starts at the first read_url, which skips the starter's part and the failed navigate.
  const std::vector<std::string> lines(std::find(whats.begin(), whats.end(), "read_url"),
                                       whats.end());
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "read_url", "read_url",
                       "line plovix e2e: set_cookie did not sign in (<url error: the web view is "
                       "gone>); writing cookie from page",
                       "evaluate_script[isolated] " + page_script("tok"), "read_url", "read_url",
                       "line plovix e2e: after page cookie: still signed out (<url error: the "
                       "web view is gone>)"}));
}

// The failure line is written after the runtime is taken and before the starter returns, and it is
// written only once.
TEST(E2eSession, CookieFailureIsReportedOnceAfterTheTaskStarts) {
  FakePlatform platform;
  platform.env.values["PLOVIX_E2E_AUTH_SESSION"] = "tok";
  platform.app->webview->set_cookie_error = "cookie store unavailable";
  start_and_run(platform);
  const auto whats = platform.log.whats();
  // The five starter entries plus the failure line; the navigate entry follows at 3 s.
  const std::vector<std::string> start(whats.begin(), whats.begin() + 6);
  EXPECT_EQ(start, (std::vector<std::string>{
                       "read_env PLOVIX_E2E_AUTH_SESSION", "set_cookie auth_session=tok",
                       "read_env PLOVIX_E2E_ORIGIN", "runtime",
                       "line plovix e2e: failed to set auth_session cookie: cookie store "
                       "unavailable",
                       "starter returned"}));
  // The fake navigate still succeeds, so the view reaches app_url and the check at 15 s finds the
  // user signed in.
  EXPECT_EQ(whats.back(), "line plovix e2e: signed in via set_cookie (" + app_url + ")")
      << "the task runs all the same";
}

// Keeps only the hook's printed lines, that is, entries with the "line " prefix.
std::vector<std::string> hook_lines(const FakePlatform& platform) {
  std::vector<std::string> lines;
  for (const auto& what : platform.log.whats()) {
    if (what.starts_with("line ")) lines.push_back(what);
  }
  return lines;
}

TEST(E2eSession, TokenIsInNoLine) {
  FakePlatform platform;
  const std::string token = "s3cr3t-token";
  platform.env.values["PLOVIX_E2E_AUTH_SESSION"] = token;
  // The shell's error text contains the token, so the failure line must mask it as well.
  platform.app->webview->set_cookie_error = "refused auth_session=" + token;
  // A page may put anything it reads into its address.
  page_moves_to(platform, seconds(4), web_origin + "/auth#" + token + "-" + token);
  page_moves_to(platform, seconds(20), web_origin + "/app?t=" + token);
  start_and_run(platform);
  EXPECT_EQ(hook_lines(platform),
            (std::vector<std::string>{"line plovix e2e: failed to set auth_session cookie: refused "
                                      "auth_session=<token>",
                                      "line plovix e2e: set_cookie did not sign in (" + web_origin +
                                          "/auth#<token>-<token>); writing cookie from page",
                                      "line plovix e2e: after page cookie: signed in (" +
                                          web_origin + "/app?t=<token>)"}));
}

// The token is masked where it meets outside text (addresses, shell errors), and only there:
// a token that is also a word of the hook's own text leaves that text as it is.
TEST(E2eSession, TokenIsMaskedOnlyInOutsideText) {
  // The error and both addresses reuse words from the hook's fixed text, so each case can pick a
  // token that occurs in both places.
  const std::string error = "plovix store: cookie not signed in";
  const std::string sign_in_page = "https://e2e.example/auth?plovix=signed-in#cookie";
  const std::string app_page = "https://e2e.example/app?in=1";
  // The three lines of a run with the cookie failure and the page fallback, around the outside
  // texts as they should be written.
  auto lines = [](const std::string& error_text, const std::string& first_address,
                  const std::string& second_address) {
    // Builds the three expected lines with the outside parts already masked as the case needs.
    return std::vector<std::string>{
        "line plovix e2e: failed to set auth_session cookie: " + error_text,
        "line plovix e2e: set_cookie did not sign in (" + first_address +
            "); writing cookie from page",
        "line plovix e2e: after page cookie: signed in (" + second_address + ")",
    };
  };
  struct Case {
    const char* token;
    std::vector<std::string> lines;
  };
  // In each case only the outside parts change. For example, token "in" turns "signed in" in the
  // error into "signed <token>" and "?in=1" into "?<token>=1", while "did not sign in" stays
  // unchanged.
  const Case cases[] = {
      {"e2e", lines(error, "https://<token>.example/auth?plovix=signed-in#cookie",
                    "https://<token>.example/app?in=1")},
      {"plovix", lines("<token> store: cookie not signed in",
                       "https://e2e.example/auth?<token>=signed-in#cookie", app_page)},
      {"signed", lines("plovix store: cookie not <token> in",
                       "https://e2e.example/auth?plovix=<token>-in#cookie", app_page)},
      {"cookie", lines("plovix store: <token> not signed in",
                       "https://e2e.example/auth?plovix=signed-in#<token>", app_page)},
      {"in", lines("plovix store: cookie not signed <token>",
                   "https://e2e.example/auth?plovix=signed-<token>#cookie",
                   "https://e2e.example/app?<token>=1")},
      // Occurrences that run from the fixed text into an address: the address's part is masked.
      {"(https", lines(error, "<token>://e2e.example/auth?plovix=signed-in#cookie",
                       "<token>://e2e.example/app?in=1")},
      {"=1)", lines(error, sign_in_page, "https://e2e.example/app?in<token>")},
      {"not sign in", lines(error, sign_in_page, app_page)},
  };
  // Every case uses the same error and page moves; only the token differs.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.token);
    FakePlatform platform;
    platform.env.values["PLOVIX_E2E_AUTH_SESSION"] = c.token;
    platform.app->webview->set_cookie_error = error;
    page_moves_to(platform, seconds(4), sign_in_page);
    page_moves_to(platform, seconds(20), app_page);
    start_and_run(platform);
    EXPECT_EQ(hook_lines(platform), c.lines);
  }
}

// A page counts as a sign-in page when its path starts with "/auth", compared case-sensitively, on
// any scheme, host or port. Paths such as /authorize also match, while "/auth" inside the query,
// the fragment or a deeper path does not.
TEST(E2eSession, SignInPageIsAPathPrefixTest) {
  struct Case {
    const char* address;
    bool sign_in;
  };
  const Case cases[] = {
      {"https://app.plovix.com/auth", true},
      {"https://app.plovix.com/authorize", true},
      {"https://app.plovix.com/auth/login/step", true},
      {"http://other.example:81/auth?x#y", true},
      {"https://app.plovix.com/Auth", false},
      {"https://app.plovix.com/app/auth", false},
      {"https://app.plovix.com/app?next=/auth#/auth", false},
      {"https://app.plovix.com/", false},
      {"about:blank", false},
  };
  FakePlatform platform;
  // The window is fetched once; each call to is_on_sign_in_page reads current_url again.
  auto window = *shell::get_window_by_label(*platform.app, "main");
  for (const auto& c : cases) {
    platform.app->webview->current_url = parsed(c.address);
    EXPECT_EQ(is_on_sign_in_page(window), c.sign_in) << c.address;
  }
  platform.app->webview->read_url_error = "gone";
  // A read failure counts as being on a sign-in page.
  EXPECT_TRUE(is_on_sign_in_page(window)) << "an unreadable address";
}

}  // namespace
}  // namespace plovix
