/*
 * Checks the e2e autosave hook: the JSON body and address from make_e2e_save_request, and
 * start_e2e_autosave run on a scripted platform whose log records each operation with its time.
 * The starter reads four environment variables in a fixed order and schedules work on the runtime.
 * At 55 seconds it logs the page address and evaluates the save script in an isolated world. It
 * then polls the address once a second, for up to 15 polls, for a marker fragment whose value it
 * reports. start runs only the starter, and time is advanced by hand; start_and_run also runs the
 * scheduled work.
 */
#include "src/e2e_autosave/e2e_autosave.h"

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

// Appended to the trimmed origin to form the save address.
const std::string save_path = "/api/trpc/bookmarks.create?batch=1";

// Adapter with the signature that the shared hook helpers call.
void starter(shell::MainWindowHandle& window, const E2eHookDeps& deps) {
  start_e2e_autosave(window, deps);
}
void start(FakePlatform& platform) { testing::start_hook(platform, starter); }
void start_and_run(FakePlatform& platform) { testing::start_and_run_hook(platform, starter); }

TEST(E2eSaveRequest, BodyIsCompactJsonWithSortedKeys) {
  struct Case {
    std::string url, title, origin;
    std::optional<std::string> stamp;
    std::string body, address;
  };
  const Case cases[] = {
      {"https://example.com/a", "Linux desktop e2e save", "https://app.plovix.com", std::nullopt,
       R"({"0":{"json":{"isReadLater":true,"tags":["qa-linux-desktop"],"title":"Linux desktop e2e save","url":"https://example.com/a"}}})",
       "https://app.plovix.com" + save_path},
      {"https://example.com/?q=\"x\"&b=\\", " \"Quoted\" \\ back\\slash caf\u00e9 \u65e5\u672c ",
       "https://o.example/", "2026-12-15",
       "{\"0\":{\"json\":{\"isReadLater\":true,\"tags\":[\"qa-linux-desktop\",\"run-2026-12-15\"],"
       "\"title\":\" \\\"Quoted\\\" \\\\ back\\\\slash caf\u00e9 \u65e5\u672c \","
       "\"url\":\"https://example.com/?q=\\\"x\\\"&b=\\\\\"}}}",
       "https://o.example" + save_path},
      {"u",
       std::string("tab\tnl\ncr\rnul\0bell\x07"
                   "del\x7f\u2028",
                   26),
       "o", "  ",
       "{\"0\":{\"json\":{\"isReadLater\":true,\"tags\":[\"qa-linux-desktop\",\"run-  \"],"
       "\"title\":\"tab\\tnl\\ncr\\rnul\\u0000bell\\u0007del\x7f\u2028\",\"url\":\"u\"}}}",
       "o" + save_path},
      {"u", "t", "https://o.example/// ", "",
       R"({"0":{"json":{"isReadLater":true,"tags":["qa-linux-desktop"],"title":"t","url":"u"}}})",
       "https://o.example/// " + save_path},
      {"u", "t", "/", std::nullopt,
       R"({"0":{"json":{"isReadLater":true,"tags":["qa-linux-desktop"],"title":"t","url":"u"}}})",
       save_path},
  };
  for (const auto& c : cases) {
    const auto request = make_e2e_save_request(c.url, c.title, c.origin, c.stamp);
    EXPECT_EQ(request.body, c.body) << c.title;
    EXPECT_EQ(request.address, c.address) << c.origin;
  }
}

TEST(E2eAutosave, StarterReadsItsVariablesInOrderWithTheirRules) {
  struct Case {
    std::map<std::string, std::string> env;
    std::string url, title, origin;
    std::optional<std::string> stamp;
  };
  const std::string default_title = "Linux desktop e2e save";
  // The URL loses its surrounding whitespace, including Unicode spaces, while title, origin and
  // stamp are kept as given. A blank title or origin falls back to its default, but an empty stamp
  // stays empty. Values the starter cannot read fall back to the defaults, and an unreadable stamp
  // becomes absent.
  const Case cases[] = {
      {{{"PLOVIX_E2E_SAVE_URL", "  https://ex.com/a\u3000"}},
       "https://ex.com/a",
       default_title,
       web_origin,
       std::nullopt},
      {{{"PLOVIX_E2E_SAVE_URL", "u"},
        {"PLOVIX_E2E_SAVE_TITLE", "  My title "},
        {"PLOVIX_E2E_ORIGIN", " https://o.example/ "},
        {"PLOVIX_E2E_STAMP", " s "}},
       "u",
       "  My title ",
       " https://o.example/ ",
       " s "},
      {{{"PLOVIX_E2E_SAVE_URL", "u"},
        {"PLOVIX_E2E_SAVE_TITLE", " \t "},
        {"PLOVIX_E2E_ORIGIN", "\u2003"},
        {"PLOVIX_E2E_STAMP", ""}},
       "u",
       default_title,
       web_origin,
       ""},
      {{{"PLOVIX_E2E_SAVE_URL", "u"},
        {"PLOVIX_E2E_SAVE_TITLE", "bad\xff"},
        {"PLOVIX_E2E_ORIGIN", "bad\xc0\xaf"},
        {"PLOVIX_E2E_STAMP", "\xed\xa0\x80"}},
       "u",
       default_title,
       web_origin,
       std::nullopt},
  };
  for (const auto& c : cases) {
    FakePlatform platform;
    platform.env.values = c.env;
    // Only the starter has run, so the log ends at "starter returned".
    start(platform);
    EXPECT_EQ(
        platform.log.whats(),
        (std::vector<std::string>{"read_env PLOVIX_E2E_SAVE_URL", "read_env PLOVIX_E2E_SAVE_TITLE",
                                  "read_env PLOVIX_E2E_ORIGIN", "read_env PLOVIX_E2E_STAMP",
                                  "runtime", "starter returned"}));
    // Advancing to 55 seconds fires the scheduled evaluation, whose script must embed the request
    // built from the expected values.
    platform.runtime.advance(seconds(55));
    const auto script =
        make_e2e_autosave_script(make_e2e_save_request(c.url, c.title, c.origin, c.stamp));
    EXPECT_EQ(platform.log.whats().back(), "evaluate_script[isolated] " + script) << c.title;
  }
}

TEST(E2eAutosave, BlankSaveAddressSwitchesTheHookOff) {
  // An empty, whitespace-only or unreadable URL stops the starter after its first read: the title
  // is never read and nothing is scheduled.
  for (const char* value : {"", "  \t\u00a0", "u\xff"}) {
    FakePlatform platform;
    platform.env.values = {{"PLOVIX_E2E_SAVE_URL", value}, {"PLOVIX_E2E_SAVE_TITLE", "t"}};
    start_and_run(platform);
    EXPECT_EQ(platform.log.whats(),
              (std::vector<std::string>{"read_env PLOVIX_E2E_SAVE_URL", "starter returned"}));
  }
}

TEST(E2eAutosave, EvaluatesAt55SecondsAndReportsTheMarker) {
  struct Case {
    const char* fragment;
    const char* line;
  };
  const Case cases[] = {
      {"#plovix-e2e=ok", "plovix e2e: autosave ok"},
      {"#plovix-e2e=fail-500-oops%20%22x%22", "plovix e2e: autosave fail-500-oops%20%22x%22"},
      {"#plovix-e2e=error-NetworkError", "plovix e2e: autosave error-NetworkError"},
      {"#plovix-e2e=", "plovix e2e: autosave "},
  };
  for (const auto& c : cases) {
    FakePlatform platform;
    platform.env.values = {{"PLOVIX_E2E_SAVE_URL", "u"}};
    const std::string page = web_origin + "/app";
    // The address read at 55 seconds and logged before the evaluation.
    platform.app->webview->current_url = parsed(page);
    // Pages that do not count: no fragment, another fragment, the marker later on, unreadable.
    page_moves_to(platform, seconds(56), page + "#section");
    page_moves_to(platform, seconds(57), page + "#x-plovix-e2e=ok");
    // Address reads fail from 58 s, so that poll finds nothing; the error clears at 59 s, before
    // that second's poll.
    platform.runtime.post_after(seconds(58),
                                [&] { platform.app->webview->read_url_error = "busy"; });
    platform.runtime.post_after(seconds(59),
                                [&] { platform.app->webview->read_url_error.reset(); });
    page_moves_to(platform, seconds(59), page + c.fragment);
    start_and_run(platform);

    const auto script = make_e2e_autosave_script(
        make_e2e_save_request("u", "Linux desktop e2e save", web_origin, std::nullopt));
    // Polling begins one second after the evaluation. The first address carrying the marker ends
    // it, and the value after '=' is reported unchanged, including percent escapes and an empty
    // value.
    std::vector<Operation> expected = {
        {seconds(0), "read_env PLOVIX_E2E_SAVE_URL"},
        {seconds(0), "read_env PLOVIX_E2E_SAVE_TITLE"},
        {seconds(0), "read_env PLOVIX_E2E_ORIGIN"},
        {seconds(0), "read_env PLOVIX_E2E_STAMP"},
        {seconds(0), "runtime"},
        {seconds(0), "starter returned"},
        {seconds(55), "read_url"},
        {seconds(55), "line plovix e2e: autosave eval on " + page},
        {seconds(55), "evaluate_script[isolated] " + script},
        {seconds(56), "read_url"},
        {seconds(57), "read_url"},
        {seconds(58), "read_url"},
        {seconds(59), "read_url"},
        {seconds(59), std::string("line ") + c.line},
    };
    // Compares every operation together with its time, so extra or late polls fail.
    EXPECT_EQ(platform.log.operations, expected) << c.fragment;
  }
}

TEST(E2eAutosave, FifteenPollsWithoutTheMarkerNameTheAddressReadBeforeTheEvaluation) {
  FakePlatform platform;
  platform.env.values = {{"PLOVIX_E2E_SAVE_URL", "u"}};
  platform.app->webview->current_url = parsed(web_origin + "/app");
  page_moves_to(platform, seconds(60), web_origin + "/elsewhere");
  start_and_run(platform);
  const auto& ops = platform.log.operations;
  // Skips the nine operations up to and including the evaluation at 55 s.
  std::vector<Operation> polls(ops.begin() + 9, ops.end());
  std::vector<Operation> expected;
  // 15 polls at 56 to 70 s, then the timeout report at the time of the last poll. It names the
  // address read at 55 s even though the page moved at 60 s.
  for (int s = 56; s <= 70; ++s) expected.push_back({seconds(s), "read_url"});
  expected.push_back({seconds(70),
                      "line plovix e2e: autosave reported nothing within 15s "
                      "(script did not run on " +
                          web_origin + "/app)"});
  EXPECT_EQ(polls, expected);
}

TEST(E2eAutosave, EvaluationErrorEndsTheTaskWithoutPolling) {
  FakePlatform platform;
  platform.env.values = {{"PLOVIX_E2E_SAVE_URL", "u"}};
  platform.app->webview->read_url_error = "no address yet";
  platform.app->webview->evaluate_error = "the web view is gone";
  start_and_run(platform);
  const auto whats = platform.log.whats();
  // A failed address read is logged as "<url error: ...>" and evaluation still runs. A failed
  // evaluation is reported and no poll follows, so these four are the last operations.
  const std::vector<std::string> tail(whats.end() - 4, whats.end());
  EXPECT_EQ(tail[0], "read_url");
  EXPECT_EQ(tail[1], "line plovix e2e: autosave eval on <url error: no address yet>");
  EXPECT_TRUE(tail[2].starts_with("evaluate_script[isolated] (function() {"));
  EXPECT_EQ(tail[3], "line plovix e2e: autosave eval failed: the web view is gone");
}

}  // namespace
}  // namespace plovix
