/*
 * Tests the navigation policy at three levels. is_allowed_navigation_host is checked on raw host
 * strings. allow_navigation is checked on addresses first normalised by url::parse_url, with
 * FakePlatform recording what is handed to the system opener. The client cookie script template is
 * checked last. Refused web addresses are expected to reach the opener once, as their parsed href.
 * Blob addresses are never handed off, and the web view is never navigated.
 */
#include "src/lib/navigation.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "plovix/settings.h"
#include "tests/lib/fake_platform.h"

namespace plovix {
namespace {

using testing::FakePlatform;

// Joins prefix, host and suffix so each case can build its address around the configured hosts.
std::string with(std::string_view prefix, std::string_view host, std::string_view suffix = "") {
  return std::string(prefix) + std::string(host) + std::string(suffix);
}

// Taken from settings so that every case follows the configured hosts.
const std::string domain(settings::service_domain);
const std::string google(settings::google_signin_host);
const std::string github(settings::github_host);

// Hosts as they reach the policy; the URL parser never produces some of these forms, the
// policy must still hold for them.
TEST(NavigationHost, NormalisesThenMatchesWholeLabels) {
  struct Case {
    std::string host;
    bool allowed;
    const char* why;
  };
  // Trimming comes before dropping trailing dots, and the result is lower-cased before it is
  // matched exactly or by whole labels. So domain + ". " loses the space, then the dot, and is
  // allowed. Domain + " ." loses only the dot, which leaves a space that breaks the match.
  const Case cases[] = {
      {domain, true, "the Service domain itself"},
      {"app." + domain, true, "a subdomain"},
      {"a.b.c." + domain, true, "a deep subdomain"},
      {google, true, "Google sign-in host"},
      {"x." + google, true, "subdomain of the Google sign-in host"},
      {github, true, "GitHub host"},
      {"gist." + github, true, "subdomain of the GitHub host"},
      {"localhost", true, "localhost"},
      {"127.0.0.1", true, "IPv4 loopback as the parser writes it"},
      {domain + "...", true, "every trailing dot is removed"},
      {"APP." + domain, true, "upper case is lowered"},
      {" \t" + domain + " \n", true, "ASCII white space is trimmed"},
      {"\u3000" + domain + "\u00a0", true, "Unicode White_Space is trimmed"},
      {" localhost. ", true, "trim, then trailing dots"},
      {"\u212a." + domain, true, "Kelvin sign lowers to k: a subdomain"},
      {"evil" + domain, false, "domain glued to another label"},
      {domain + ".evil.example", false, "domain as a prefix"},
      {"evil-" + domain, false, "label ending with the domain after a hyphen"},
      {"x" + github, false, "GitHub host glued to another label"},
      {"x" + google, false, "Google host glued to another label"},
      {domain + ". ", true, "trailing dot then space: space goes first"},
      {domain + " .", false, "space before the trailing dot stays inside"},
      {domain + "\u200b", false, "zero-width space is not White_Space"},
      {"localhost.evil.example", false, "localhost only exactly"},
      {"sub.localhost", false, "no subdomains of localhost"},
      {"127.0.0.1.evil.example", false, "127.0.0.1 only exactly"},
      {"127.0.0.2", false, "other loopback addresses"},
      {"[::1]", false, "IPv6 loopback"},
      {"", false, "empty host"},
      {"...", false, "only dots: empty after the trim"},
      {" ", false, "only white space"},
  };
  for (const auto& c : cases) {
    // Each failure message prints the host in brackets so stray white space stays visible.
    EXPECT_EQ(is_allowed_navigation_host(c.host), c.allowed) << c.why << ": [" << c.host << "]";
  }
}

struct NavigationCase {
  std::string address;  // as the web view reports it, before parsing
  bool allowed;
  const char* why;
};

// Addresses go through the real URL parser first, as the shell does.
TEST(AllowNavigation, DecidesOnTheParsedHostAndHandsEveryRefusalOffOnce) {
  // By the time the policy sees a host, the URL standard's parser has already done its work. It
  // has lower-cased the host, decoded %2E, mapped ideographic and full-width stops to dots, and
  // read IPv4 number forms. For example, 2130706433 = 127 × 16,777,216 + 1, which becomes
  // 127.0.0.1. Schemes other than http and https get no host test.
  const NavigationCase cases[] = {
      {with("https://", domain, "/app"), true, "Service domain"},
      {with("https://app.", domain, ":8443/x?y#z"), true, "port, path, query, fragment ignored"},
      {with("http://", google, "/o/oauth2"), true, "http is tested like https"},
      {with("https://", github, "/login"), true, "GitHub"},
      {with("HTTPS://APP.", domain, "/"), true, "upper case scheme and host"},
      {with("https://app.", domain, "./"), true, "trailing dot"},
      {with("https://app.", domain, "../"), true, "two trailing dots"},
      {with("  https://app.", domain, "/  "), true, "surrounding white space"},
      {with("https://app.", domain, "\\@evil.example/"), true, "backslash ends the host: path"},
      {"https://" + with("app%2E", domain, "/"), true, "percent-encoded dot decodes to a dot"},
      {"https://app\u3002" + domain + "/", true, "ideographic full stop maps to a dot"},
      {"https://app\uff0e" + domain + "/", true, "full-width full stop maps to a dot"},
      {"http://localhost:3000/any/path", true, "localhost, any port"},
      {"http://LOCALHOST./", true, "localhost with case and a trailing dot"},
      {"http://127.0.0.1:8080/", true, "IPv4 loopback"},
      {"http://2130706433/", true, "127.0.0.1 as one decimal number"},
      {"http://0x7f.1/", true, "127.0.0.1 in hex, short form"},
      {"http://127.1/", true, "127.0.0.1, short form"},
      {"http://0177.0.0.1/", true, "127.0.0.1 in octal"},
      {"mailto:someone@example.org", true, "other scheme: no host test"},
      {"about:blank", true, "blank page"},
      {"data:text/html,hi", true, "data address"},
      {"file:///tmp/x.html", true, "file address: not a web scheme"},
      {"https://evil" + domain + "/", false, "domain glued to another label"},
      {with("https://", domain, ".evil.example/"), false, "domain as the first labels"},
      {with("https://", domain, "@evil.example/"), false, "user info before the real host"},
      {with("https://user:pass@", "evil.example", "/" + domain), false, "credentials ignored"},
      {with("https://evil.example\\.", domain, "/"), false, "backslash ends the real host"},
      {with("https://evil.example#.", domain), false, "domain inside the fragment"},
      {with("https://evil.example/?.", domain), false, "domain inside the query"},
      {"https://evil\uff0eexample/", false, "full-width dot between other labels"},
      {"http://127.0.0.2/", false, "another loopback address"},
      {"http://2130706434/", false, "127.0.0.2 as a number"},
      {"http://[::1]:8080/", false, "IPv6 loopback"},
      {"http://[::ffff:127.0.0.1]/", false, "IPv4-mapped IPv6 loopback"},
      {"http://localhost.evil.example/", false, "localhost as a prefix"},
      {"http://./", false, "host only a dot: empty after trimming"},
      {"https://" + google.substr(google.find('.') + 1) + "/", false,
       "the sign-in host's parent domain"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.why) + ": " + c.address);
    // If an address fails to parse, the case stops at once, because the policy is only ever given
    // parsed addresses.
    auto parsed = url::parse_url(c.address);
    ASSERT_TRUE(parsed) << parsed.error().text;
    FakePlatform platform;
    EXPECT_EQ(allow_navigation(*platform.app->webview, *parsed), c.allowed);
    // A refused address goes to the opener exactly once, as its normalised href; an allowed
    // address is not handed off.
    const std::vector<std::string> handed_off =
        c.allowed ? std::vector<std::string>{} : std::vector<std::string>{std::string(parsed->href())};
    EXPECT_EQ(platform.app->opener.opened, handed_off);
    // current_url is still default-built, with an empty href, because the fake navigate would have
    // replaced it.
    EXPECT_TRUE(platform.app->webview->current_url.href().empty()) << "the policy never navigates";
  }
}

// A blob's origin is that of the address inside it; the browser could not open another
// program's blob, so a refused one is never handed off.
TEST(AllowNavigation, BlobIsJudgedByTheAddressInsideAndNeverHandedOff) {
  // The origin written after "blob:" is judged like a host. Null, file, custom-scheme, nested and
  // empty origins are all refused.
  const NavigationCase cases[] = {
      {with("blob:https://app.", domain, "/6f1c"), true, "the service's own blob"},
      {with("blob:http://", google, "/6f1c"), true, "a sign-in host's blob"},
      {"blob:https://evil.example/6f1c", false, "a third party's blob"},
      {with("blob:https://evil", domain, "/6f1c"), false, "domain glued to another label"},
      {with("blob:https://", domain, ".evil.example/6f1c"), false, "domain as a prefix"},
      {"blob:null/6f1c", false, "opaque origin (sandboxed frame, data: document)"},
      {"blob:file:///6f1c", false, "file origin"},
      {"blob:plovix://localhost/6f1c", false, "not a web origin"},
      {"blob:blob:https://evil.example/6f1c", false, "nested blob"},
      {"blob:", false, "nothing inside"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.why) + ": " + c.address);
    auto parsed = url::parse_url(c.address);
    ASSERT_TRUE(parsed) << parsed.error().text;
    FakePlatform platform;
    EXPECT_EQ(allow_navigation(*platform.app->webview, *parsed), c.allowed);
    // No hand-off happens whether the blob is allowed or refused.
    EXPECT_TRUE(platform.app->opener.opened.empty());
  }
}

TEST(AllowNavigation, ReportsAFailedHandOffAndStillRefuses) {
  FakePlatform platform;
  platform.app->opener.error = "Operation not supported";
  // Parsing lower-cases the scheme and host, drops the default port 443 and encodes the space as
  // %20. That href is both what is handed off and what the report prints.
  auto parsed = url::parse_url("HTTPS://Evil.Example:443/a b?q#f");
  ASSERT_TRUE(parsed);

  ::testing::internal::CaptureStderr();
  const bool allowed = allow_navigation(*platform.app->webview, *parsed);
  const std::string err = ::testing::internal::GetCapturedStderr();

  EXPECT_FALSE(allowed);
  EXPECT_EQ(platform.app->opener.opened, std::vector<std::string>{"https://evil.example/a%20b?q#f"});
  // The report format is "plovix-navigation: failed to open <href>: <opener error>", followed by a
  // newline.
  EXPECT_EQ(err,
            "plovix-navigation: failed to open https://evil.example/a%20b?q#f: "
            "Operation not supported\n");
}

TEST(AllowNavigation, SuccessfulHandOffAndAllowedAddressesWriteNothing) {
  FakePlatform platform;
  ::testing::internal::CaptureStderr();
  // One refused address and one allowed one: only the refused one reaches the opener, and neither
  // writes to stderr.
  allow_navigation(*platform.app->webview, *url::parse_url("https://evil.example/"));
  allow_navigation(*platform.app->webview, *url::parse_url(with("https://", domain, "/")));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(platform.app->opener.opened.size(), 1u);
}

// The template must contain exactly one "{}" placeholder, and formatting it with client_identifier
// must leave none behind.
TEST(ClientCookieScript, TemplateHasOnePlaceholderAndTheFormattedScriptNone) {
  const std::string tpl = client_cookie_script_template();
  const auto first = tpl.find("{}");
  ASSERT_NE(first, std::string::npos);
  EXPECT_EQ(tpl.find("{}", first + 1), std::string::npos);
  const std::string script = format_client_cookie_script(client_identifier);
  EXPECT_EQ(script.find("{}"), std::string::npos);
  // The max-age of 31536000 seconds is 365 × 86,400, one year.
  EXPECT_NE(script.find("\"plovix_client=windows-app; path=/; max-age=31536000; secure; samesite=lax\""),
            std::string::npos);
}

}  // namespace
}  // namespace plovix
