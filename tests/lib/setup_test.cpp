/*
 * Checks the setup hook made by make_setup_hook, and setup_app, against a FakePlatform whose
 * dependencies write each call into platform.log. run_setup builds the hook from recording_deps,
 * calls it on the fake app with stderr captured, logs "hook returned", then drains the fake
 * runtime so that started tasks take their first step. Each test compares the resulting log with
 * an expected sequence. That sequence always ends in update_task_start, because the update task is
 * made inside the hook but runs only after it.
 */
#include "src/lib/setup.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/lib/fake_platform.h"

namespace plovix {
namespace {

using testing::FakePlatform;

// Stands in for the update loop: says when it is made and when it first runs.
tasks::Task recording_update_loop(FakePlatform& platform, UpdateLoopTask task) {
  // Runs only when the runtime resumes the coroutine, so this entry follows "hook returned". It
  // also checks that the task carries the very app the hook was given.
  platform.log.add(std::string("update task running, same app: ") +
                   (task.app.get() == platform.app.get() ? "yes" : "no"));
  co_return;
}

// Every hook captures platform by reference, so the platform must outlive the returned deps and
// any task they start.
SetupDeps recording_deps(FakePlatform& platform) {
  return SetupDeps{
      .read_env = platform.env_reader(),
      .runtime = platform.logged_runtime(),
      .start_e2e_session =
          [&platform](shell::MainWindowHandle& window) {
            platform.log.add("start_e2e_session " + window.label);
          },
      .start_e2e_autosave =
          [&platform](shell::MainWindowHandle& window) {
            platform.log.add("start_e2e_autosave " + window.label);
          },
      .update_loop =
          [&platform](UpdateLoopTask task) {
            // Only the fake app still holds the web view once the hook has let go of it.
            platform.log.add("update task made, web view holders: " +
                             std::to_string(platform.app->webview.use_count()));
            // The body of the returned coroutine has not run yet;
            // UpdateTaskRunsOnlyWhenItsRuntimeRuns checks this.
            return recording_update_loop(platform, std::move(task));
          },
  };
}

// Runs the hook as the shell would, then lets the started tasks take their first steps.
std::vector<std::string> run_setup(FakePlatform& platform, std::string* stderr_text = nullptr) {
  auto hook = make_setup_hook(recording_deps(platform));
  ::testing::internal::CaptureStderr();
  // The hook is called synchronously. Anything it starts on the runtime stays pending until
  // run_until_idle below.
  auto result = hook(*platform.app);
  const std::string err = ::testing::internal::GetCapturedStderr();
  if (stderr_text) *stderr_text = err;
  EXPECT_TRUE(result) << "the hook always succeeds";
  // Splits the log into what happened inside the hook and what the runtime did afterwards.
  platform.log.add("hook returned");
  platform.runtime.run_until_idle();
  return platform.log.whats();
}

// The hook makes the task, hands it to the runtime and returns. Only then does the task run.
const std::vector<std::string> update_task_start = {
    "update task made, web view holders: 1", "runtime", "hook returned",
    "update task running, same app: yes"};

// a is taken by value, so the caller's vector is never changed.
std::vector<std::string> concat(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST(SetupHook, StartAddressOverrideCases) {
  struct Case {
    std::optional<std::string> value;  // nothing: the variable is unset
    std::optional<std::string> navigated;
    const char* why;
  };
  const Case cases[] = {
      {std::nullopt, std::nullopt, "unset"},
      {"", std::nullopt, "empty"},
      {"/app/bookmarks", std::nullopt, "relative address"},
      {"app.plovix.example/app", std::nullopt, "no scheme"},
      {"https://[::1", std::nullopt, "does not parse"},
      {"https://app.plovix.example/\xed\xa0\x80", std::nullopt, "not valid UTF-8: unset"},
      {"https://app.plovix.example/start", "https://app.plovix.example/start", "absolute"},
      {"  https://app.plovix.example/start\t", "https://app.plovix.example/start",
       "spaces go to the parser, which drops them"},
      {"\u00a0https://app.plovix.example/start", std::nullopt,
       "no-break space is not the parser's to drop, and the hook trims nothing"},
      {"about:blank", "about:blank", "other schemes are navigated to"},
      {"https://elsewhere.example/", "https://elsewhere.example/",
       "the hook does not judge hosts: the navigation policy does"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    FakePlatform platform;
    // An empty string is still set, unlike nullopt, which leaves the variable unset.
    if (c.value) platform.env.values["PLOVIX_START_URL"] = *c.value;
    std::string err;
    const auto ops = run_setup(platform, &err);

    // The window lookup and both e2e starts come before the variable is read. A "navigate" entry
    // is added only when the case expects one.
    std::vector<std::string> expected = {"window_by_label main", "start_e2e_session main",
                                         "start_e2e_autosave main", "read_env PLOVIX_START_URL"};
    if (c.navigated) expected.push_back("navigate " + *c.navigated);
    EXPECT_EQ(ops, concat(expected, update_task_start));
    EXPECT_EQ(err, "") << "the override is silent";
  }
}

TEST(SetupHook, FailedNavigationIsSilentAndTheUpdateTaskStillStarts) {
  FakePlatform platform;
  platform.env.values["PLOVIX_START_URL"] = "https://app.plovix.example/";
  // Makes the web view's navigate report an error. The log must still show the attempt, stderr
  // must stay empty, and the update task must still start.
  platform.app->webview->navigate_error = "the web view is gone";
  std::string err;
  EXPECT_EQ(run_setup(platform, &err),
            concat({"window_by_label main", "start_e2e_session main", "start_e2e_autosave main",
                    "read_env PLOVIX_START_URL", "navigate https://app.plovix.example/"},
                   update_task_start));
  EXPECT_EQ(err, "");
}

TEST(SetupHook, WithoutWindowOnlyTheUpdateTaskStarts) {
  FakePlatform platform(/*with_main_window=*/false);
  platform.env.values["PLOVIX_START_URL"] = "https://app.plovix.example/";
  // With no main window, neither the e2e hooks nor the variable read happen.
  EXPECT_EQ(run_setup(platform), concat({"window_by_label main"}, update_task_start));
}

TEST(SetupHook, UpdateTaskRunsOnlyWhenItsRuntimeRuns) {
  FakePlatform platform;
  auto hook = make_setup_hook(recording_deps(platform));
  ASSERT_TRUE(hook(*platform.app));
  // Exactly one task is pending, and nothing after handing it to the runtime has been logged.
  EXPECT_EQ(platform.runtime.pending(), 1u);
  EXPECT_EQ(platform.log.whats().back(), "runtime") << "nothing of the task ran inside the hook";
}

// The program's own wiring: the real environment reader and the shared pool.
TEST(SetupHook, ProductionDepsReadTheProcessEnvironment) {
  struct Case {
    const char* value;
    bool navigates;
  };
  const Case cases[] = {{"https://app.plovix.example/from-env", true},
                        {"https://app.plovix.example/\xc0\xaf", false}};
  for (const auto& c : cases) {
    FakePlatform platform;
    // Production deps read the real process environment, so the variable is set with setenv rather
    // than in the fake.
    ASSERT_EQ(setenv("PLOVIX_START_URL", c.value, 1), 0);
    EXPECT_TRUE(setup_app(*platform.app));
    // Cleared after every case so it cannot leak into later cases or tests.
    unsetenv("PLOVIX_START_URL");
    const auto ops = platform.log.whats();
    const bool navigated =
        std::find(ops.begin(), ops.end(), "navigate https://app.plovix.example/from-env") !=
        ops.end();
    EXPECT_EQ(navigated, c.navigates) << c.value;
  }
}

}  // namespace
}  // namespace plovix
