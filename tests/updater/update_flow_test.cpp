// The update task and check on virtual time, with the feed and the install faked.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <string>
#include <vector>

#include "src/updater/update_task.h"
#include "tests/lib/fake_platform.h"
#include "tests/tasks/refusing_runtime.h"

namespace plovix {
namespace {

using namespace std::chrono_literals;
using testing::FakePlatform;
using testing::FakeRestart;
using testing::Operation;

// A key of minisign's format; the fakes never verify with it.
constexpr const char* test_pubkey =
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgRjZGQzAxNjg1MEE2NDlENgpSV1RXU2FaUWFB"
    "SDg5a0xqZnBlcWtscDBWSlZaaUVweHVzYkNHMmdCVkxWaHA1dG9mVFZwZVFMLwo=";
// The test expects the builder to fill {{target}} and {{arch}}: on Linux x86_64 this becomes
// .../updates/linux-x86_64.json, the feed that FeedOverrideFromTheEnvironment expects when no
// override applies.
constexpr const char* feed_template =
    "https://updates.plovix.test/downloads/updates/{{target}}-{{arch}}.json";

// Only the version is set and every other field keeps its default, which is enough for the check's
// lines and the dialog text.
updater::AvailableUpdate release(std::string version) {
  updater::AvailableUpdate update;
  update.version = std::move(version);
  return update;
}

// The real builder steps over the fake app's settings; the feed query and the install answer
// from tables after a virtual delay, and every operation lands in the platform's log.
struct FakeUpdater {
  // The version 1.1.5 set here is the one behind every expected "up to date (1.1.5)" and "update
  // 1.1.5 -> …" line in these tests.
  explicit FakeUpdater(FakePlatform& platform) : p(platform) {
    auto& context = p.app->context_record;
    context.package_info.name = "Plovix";
    context.package_info.version = *semver::parse_version("1.1.5");
    context.plugin_settings["updater"] = {{"endpoints", {feed_template}},
                                          {"pubkey", test_pubkey},
                                          {"windows", {{"installMode", "passive"}}}};
  }

  // The real builder functions are mixed with fakes. The lambdas capture this, so the FakeUpdater
  // must outlive every task given these ops; Harness keeps it as a member for that reason.
  UpdateOps ops() {
    return UpdateOps{
        .read_env_text = [this](const char* name) { return p.env.read(name); },
        .new_updater_builder = [](shell::AppOps& app) { return updater::new_updater_builder(app); },
        .set_update_endpoints = updater::set_update_endpoints,
        .build_updater = updater::build_updater,
        .query_update =
            [this](const updater::Updater& updater) {
              // Each feed address is added after a space, so a single feed logs as "query_update
              // <address>", the exact form FeedOverrideFromTheEnvironment compares.
              std::string feeds;
              for (const auto& feed : updater.feed_addresses) feeds += " " + feed;
              p.log.add("query_update" + feeds);
              // Each call takes the next queued answer in order. Once the queue is empty, every
              // later query reports no update.
              Result<std::optional<updater::AvailableUpdate>> answer = std::nullopt;
              if (!answers.empty()) {
                answer = answers.front();
                answers.pop_front();
              }
              return tasks::Completion<Result<std::optional<updater::AvailableUpdate>>>{
                  [this, answer](auto done) {
                    // The answer arrives only after query_time of virtual time. Even at zero it is
                    // posted, not delivered at once, so the runtime must still run it.
                    p.runtime.post_after(query_time, [done, answer] { done(answer); });
                  },
                  {}};
            },
        .updater_error_text = updater::updater_error_text,
        .download_and_install_update =
            [this](const updater::AvailableUpdate& update, updater::DownloadProgress,
                   updater::DownloadFinished) {
              p.log.add("download_and_install_update " + update.version);
              return tasks::Completion<Result<void>>{[this](auto done) {
                // The install result is copied when the completion starts, so changing
                // install_result afterwards does not affect a download already in flight.
                p.runtime.post_after(download_time, [done, result = install_result] { done(result); });
              },
              {}};
            },
        .append_updater_log =
            [this](std::string_view message) {
              // Each updater log line lands in two places: the platform log, timed for
              // timed_lines(), and lines, for the plain comparisons.
              p.log.add("log " + std::string(message));
              lines.emplace_back(message);
            },
    };
  }

  // The log lines with the virtual time each was written at.
  std::vector<Operation> timed_lines() const {
    std::vector<Operation> out;
    for (const auto& op : p.log.operations) {
      // substr(4) drops the "log " prefix that append_updater_log adds, which leaves the message
      // as written.
      if (op.what.starts_with("log ")) out.push_back({op.at, op.what.substr(4)});
    }
    return out;
  }

  FakePlatform& p;
  std::deque<Result<std::optional<updater::AvailableUpdate>>> answers;  // empty: up to date
  Result<void> install_result;
  // Both delays are virtual and default to zero, so a check ends at the instant it starts unless a
  // test sets them.
  std::chrono::seconds query_time{0};
  std::chrono::seconds download_time{0};
  std::vector<std::string> lines;
};

// The loop as the setup hook starts it, with the fake restart caught where it ends the task.
tasks::Task guarded(tasks::Task inner, bool& restarted) {
  // Only FakeRestart is caught and turned into the flag. Any other exception still leaves the
  // task.
  try {
    co_await std::move(inner);
  } catch (const FakeRestart&) {
    restarted = true;
  }
}

// platform is declared before fake, so it is fully built before FakeUpdater's constructor writes
// into its app.
struct Harness {
  FakePlatform platform;
  FakeUpdater fake{platform};
  bool restarted = false;

  // Spawning only queues the loop. Nothing happens until the test advances the platform's virtual
  // time.
  void start_loop() {
    tasks::spawn_detached_task(
        guarded(run_update_loop(UpdateLoopTask{platform.app, fake.ops()}), restarted),
        platform.runtime);
  }
  void run_check(bool install_without_prompt) {
    auto ops = fake.ops();
    tasks::spawn_detached_task(
        guarded(check_for_update(*platform.app, install_without_prompt, ops), restarted),
        platform.runtime);
    // run_until_idle runs the work that is ready now. The 24-hour advance then lets every fake
    // query and download delay elapse.
    platform.runtime.run_until_idle();
    platform.runtime.advance(24h);  // every fake delay ends well within
  }
};

// The query takes 90 s, so the first check starts at 5 s and logs at 95 s. Each later check starts
// 43,200 s after the previous one logged and itself logs 90 s later. The total advance is 4 s +
// 129,600 s = 129,604 s; a fourth line would fall at 95 + 3 × 43,290 = 129,965 s, past the end, so
// only three lines appear.
TEST(UpdateLoop, FirstCheckAfterFiveSecondsThenTwelveHoursAfterEachCheckEnds) {
  Harness h;
  h.fake.query_time = 90s;  // a slow feed lengthens the period
  h.start_loop();
  h.platform.runtime.advance(4s);
  EXPECT_TRUE(h.fake.lines.empty()) << "nothing happens before 5 s";
  h.platform.runtime.advance(3 * 43'200s);
  const std::vector<Operation> expected{
      {95s, "up to date (1.1.5)"},
      {95s + 43'200s + 90s, "up to date (1.1.5)"},
      {95s + 2 * (43'200s + 90s), "up to date (1.1.5)"},
  };
  EXPECT_EQ(h.fake.timed_lines(), expected);
}

TEST(UpdateLoop, OpenDialogDelaysTheNextCheckAndNoCheckRunsMeanwhile) {
  Harness h;
  // The first check finds nothing. The second finds 1.2.0 and asks, and the queued false answer
  // means Later.
  h.fake.answers = {std::nullopt, release("1.2.0")};
  h.platform.app->dialogs_service.answers = {false};
  // The user leaves the question open for three hours.
  h.platform.app->dialogs_service.while_open = [&] {
    const auto checks_before = h.fake.lines.size();
    // Time advanced inside the dialog counts towards the wait. The next check's 43,200 s start
    // only once the dialog closes, which puts the fourth line at the very end of the advance.
    h.platform.runtime.advance(3h);
    EXPECT_EQ(h.fake.lines.size(), checks_before) << "a check ran while the dialog was open";
  };
  h.start_loop();
  h.platform.runtime.advance(5s + 43'200s + 3h + 43'200s);
  const std::vector<Operation> expected{
      {5s, "up to date (1.1.5)"},
      {5s + 43'200s, "update 1.1.5 -> 1.2.0"},
      {5s + 43'200s + 3h, "user chose Later"},
      {5s + 43'200s + 3h + 43'200s, "up to date (1.1.5)"},
  };
  EXPECT_EQ(h.fake.timed_lines(), expected);
}

TEST(UpdateLoop, FailedCheckKeepsThePeriodWithoutRetries) {
  Harness h;
  h.fake.answers = {make_error("feed request failed: Could not resolve host"),
                    make_error("feed request failed: Could not resolve host")};
  h.start_loop();
  // After 43,204 s only the check at 5 s has run. One more second reaches 43,205 s, when the
  // second check logs.
  h.platform.runtime.advance(5s + 43'200s - 1s);
  EXPECT_EQ(h.fake.lines, (std::vector<std::string>{
                              "check failed: feed request failed: Could not resolve host"}));
  h.platform.runtime.advance(1s);
  EXPECT_EQ(h.fake.lines.size(), 2u);
}

TEST(UpdateLoop, FirstCheckInstallsWithoutAskingAndRestarts) {
  Harness h;
  h.fake.answers = {release("1.2.0")};
  h.start_loop();
  // With install_without_prompt on the first check, the queued release installs at 5 s with no
  // dialog. The restart then ends the loop for good.
  h.platform.runtime.advance(5s);
  EXPECT_TRUE(h.restarted);
  EXPECT_TRUE(h.platform.app->dialogs_service.requests.empty());
  EXPECT_EQ(h.fake.lines, (std::vector<std::string>{"update 1.1.5 -> 1.2.0",
                                                    "installed 1.2.0; restarting"}));
  h.platform.runtime.advance(100 * 43'200s);
  EXPECT_EQ(h.fake.lines.size(), 2u) << "nothing runs after the restart";
}

// lines is the expected log; asks, installs and restarts are what each case must show in dialog
// requests, download calls and the restart flag.
struct CheckCase {
  const char* why;
  bool install_without_prompt;
  std::deque<Result<std::optional<updater::AvailableUpdate>>> answers;
  std::deque<bool> dialog_answers;
  Result<void> install_result;
  std::vector<std::string> lines;
  bool asks;
  bool installs;
  bool restarts;
};

TEST(CheckForUpdate, EachOutcomeEndsInItsLine) {
  const std::vector<CheckCase> cases{
      {"no newer release", false, {std::nullopt}, {}, {}, {"up to date (1.1.5)"}, false, false, false},
      {"feed failed", false, {make_error("feed answered HTTP 404")}, {}, {},
       {"check failed: feed answered HTTP 404"}, false, false, false},
      {"consent given", false, {release("1.2.0")}, {true}, {},
       {"update 1.1.5 -> 1.2.0", "installed 1.2.0; restarting"}, true, true, true},
      {"consent refused or dialog closed", false, {release("1.2.0")}, {false}, {},
       {"update 1.1.5 -> 1.2.0", "user chose Later"}, true, false, false},
      {"install failed after consent", false, {release("1.2.0-rc.2")}, {true},
       make_error("the package's signature does not match its content"),
       {"update 1.1.5 -> 1.2.0-rc.2",
        "install failed: the package's signature does not match its content"},
       true, true, false},
      {"install failed on the first check", true, {release("2.0.0")}, {},
       make_error("cannot write to the install folder /usr/bin: Read-only file system"),
       {"update 1.1.5 -> 2.0.0",
        "install failed: cannot write to the install folder /usr/bin: Read-only file system"},
       false, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    // Each case gets its own Harness, so no answers, dialog replies or log entries carry over
    // between cases.
    Harness h;
    h.fake.answers = c.answers;
    h.fake.install_result = c.install_result;
    h.platform.app->dialogs_service.answers = c.dialog_answers;
    h.run_check(c.install_without_prompt);
    EXPECT_EQ(h.fake.lines, c.lines);
    const auto& requests = h.platform.app->dialogs_service.requests;
    ASSERT_EQ(requests.size(), c.asks ? 1u : 0u);
    if (c.asks) {
      EXPECT_EQ(requests[0].title, "Update available");
      EXPECT_EQ(requests[0].message,
                "Plovix " + c.answers.front()->value().version +
                    " is available. Restart now to update?");
      EXPECT_EQ(requests[0].buttons, (std::vector<std::string>{"Restart now", "Later"}));
    }
    const auto whats = h.platform.log.whats();
    EXPECT_EQ(std::count_if(whats.begin(), whats.end(),
                            [](const auto& w) { return w.starts_with("download_and_install"); }),
              c.installs ? 1 : 0);
    EXPECT_EQ(h.restarted, c.restarts);
  }
}

// The real feed query and download run on the lane they are given. A lane whose thread
// cannot start ends the check with that error as its line: the task goes on, the process too.
TEST(CheckForUpdate, LaneWithoutAThreadEndsTheCheckWithItsError) {
  const std::string refused = "cannot start a thread: Resource temporarily unavailable";
  struct Case {
    const char* why;
    bool query_on_lane;  // else the download
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"feed query", true, {"check failed: " + refused}},
      {"download", false, {"update 1.1.5 -> 1.2.0", "install failed: " + refused}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    Harness h;
    // RefusingRuntime counts the threads it refuses to start in refused. The BlockingLane built
    // over it gives production_update_ops a lane whose thread cannot start.
    tasks::RefusingRuntime no_threads(h.platform.runtime);
    const UpdateOps real = production_update_ops(tasks::BlockingLane(no_threads));
    // In the feed-query case this answer is never used, because the real query fails before any
    // fake answer is read.
    h.fake.answers = {release("1.2.0")};
    UpdateOps ops = h.fake.ops();
    // Only one real operation is swapped in per case, so the single refusal comes from that
    // operation alone.
    if (c.query_on_lane) {
      ops.query_update = real.query_update;
    } else {
      ops.download_and_install_update = real.download_and_install_update;
    }
    tasks::spawn_detached_task(guarded(check_for_update(*h.platform.app, true, ops), h.restarted),
                               h.platform.runtime);
    h.platform.runtime.run_until_idle();
    EXPECT_EQ(h.fake.lines, c.lines);
    EXPECT_EQ(no_threads.refused, 1);
    EXPECT_FALSE(h.restarted);
    // pending() being zero shows that no timer or posted work from the check remains queued.
    EXPECT_EQ(h.platform.runtime.pending(), 0u) << "the check has ended";
  }
}

TEST(CheckForUpdate, UnbuildableUpdaterIsUnavailable) {
  Harness h;
  // The configured key is replaced with one the builder refuses. The check logs "unavailable" and
  // never queries, though install_without_prompt is set.
  h.platform.app->context_record.plugin_settings["updater"]["pubkey"] = "bm90IGEga2V5";
  h.run_check(true);
  EXPECT_EQ(h.fake.lines,
            (std::vector<std::string>{"unavailable: the public key is not a minisign key file"}));
}

struct OverrideCase {
  const char* why;
  std::optional<std::string> value;  // absent: the variable is not set
  std::vector<std::string> lines;
  std::optional<std::string> queried;  // the feed list handed to the query, if it runs
};

TEST(CheckForUpdate, FeedOverrideFromTheEnvironment) {
#if defined(__x86_64__)
  // The expected feed's arch follows the build machine, x86_64 or else aarch64, matching what the
  // builder puts in place of {{arch}}.
  const std::string arch = "x86_64";
#else
  const std::string arch = "aarch64";
#endif
  const std::string feed =
      "https://updates.plovix.test/downloads/updates/linux-" + arch + ".json";
  // An https override is queried in full, including credentials, port and query string, while only
  // its host reaches the log. An http or file address logs "unavailable" with no query and no
  // fall-back. An empty value, text that is not a URL, or invalid UTF-8 is ignored without a log
  // line, and the configured feed is queried instead.
  const std::vector<OverrideCase> cases{
      {"not set", std::nullopt, {"up to date (1.1.5)"}, feed},
      {"https: only its host is logged", "https://user:pw@feed.example.test:8443/f.json?token=s3cret",
       {"using test feed feed.example.test", "up to date (1.1.5)"},
       "https://user:pw@feed.example.test:8443/f.json?token=s3cret"},
      {"used as read: the parser drops outer spaces", "  https://feed.example.test/f.json ",
       {"using test feed feed.example.test", "up to date (1.1.5)"},
       "https://feed.example.test/f.json"},
      {"http is refused, no fall-back", "http://feed.example.test/f.json",
       {"using test feed feed.example.test",
        "unavailable: the update feed address must be https, not http"},
       std::nullopt},
      {"no host", "file:///srv/feed.json",
       {"using test feed ", "unavailable: the update feed address must be https, not file"},
       std::nullopt},
      {"not a URL", "updates please", {"up to date (1.1.5)"}, feed},
      {"empty", "", {"up to date (1.1.5)"}, feed},
      {"not valid UTF-8", "https://feed.example.test/\xff", {"up to date (1.1.5)"}, feed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    Harness h;
    // The unset case leaves the variable absent, which differs from the "empty" case, where it is
    // set to "".
    if (c.value) h.platform.env.values[update_endpoint_variable] = *c.value;
    h.run_check(true);
    EXPECT_EQ(h.fake.lines, c.lines);
    const auto whats = h.platform.log.whats();
    const auto query = std::find_if(whats.begin(), whats.end(),
                                    [](const auto& w) { return w.starts_with("query_update"); });
    // queried is empty exactly when the check must stop before the feed query, as in the refused
    // http and file cases.
    if (c.queried) {
      ASSERT_NE(query, whats.end());
      EXPECT_EQ(*query, "query_update " + *c.queried);
    } else {
      EXPECT_EQ(query, whats.end());
    }
  }
}

TEST(CheckForUpdate, OverrideIsReadAfreshAtEveryCheck) {
  Harness h;
  h.start_loop();
  h.platform.runtime.advance(5s);
  // The override is set after the first check at 5 s and erased after the second, so only the
  // middle check uses the test feed.
  h.platform.env.values[update_endpoint_variable] = "https://feed.example.test/f.json";
  h.platform.runtime.advance(43'200s);
  h.platform.env.values.erase(update_endpoint_variable);
  h.platform.runtime.advance(43'200s);
  EXPECT_EQ(h.fake.lines, (std::vector<std::string>{"up to date (1.1.5)",
                                                    "using test feed feed.example.test",
                                                    "up to date (1.1.5)", "up to date (1.1.5)"}));
  const auto whats = h.platform.log.whats();
  // Three checks run, at 5 s, 43,205 s and 86,405 s, and each reads the variable once; a value
  // cached from an earlier check would show fewer reads.
  EXPECT_EQ(std::count(whats.begin(), whats.end(), "read_env PLOVIX_UPDATE_ENDPOINT"), 3);
}

}  // namespace
}  // namespace plovix
