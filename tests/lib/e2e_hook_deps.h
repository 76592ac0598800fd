// The test hooks' dependencies over the fake platform: reads, the task start and every line
// go to the platform's log ("runtime", "line ...").
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>
#include <string>
#include <string_view>

#include "plovix/settings.h"
#include "src/e2e_session/e2e_session.h"
#include "tests/lib/fake_platform.h"

namespace plovix::testing {

inline E2eHookDeps recording_hook_deps(FakePlatform& platform) {
  return E2eHookDeps{
      .read_env = platform.env_reader(),
      .runtime = platform.logged_runtime(),
      .print_line =
          [&platform](std::string_view line) { platform.log.add("line " + std::string(line)); },
  };
}

inline const std::string web_origin = "https://" + std::string(settings::web_host);

// Calls `starter` as the setup hook does, with the log cleared first; "starter returned" marks
// where it ends. The tasks it starts have not run yet.
template <class Starter>
void start_hook(FakePlatform& platform, Starter starter) {
  auto window = shell::get_window_by_label(*platform.app, "main");
  ASSERT_TRUE(window);
  platform.log.operations.clear();
  starter(*window, recording_hook_deps(platform));
  platform.log.add("starter returned");
}

// Then lets virtual time run until long after the task's last step.
template <class Starter>
void start_and_run_hook(FakePlatform& platform, Starter starter) {
  start_hook(platform, starter);
  platform.runtime.advance(std::chrono::seconds(120));
  EXPECT_EQ(platform.runtime.pending(), 0u) << "the task has ended";
}

inline url::ParsedUrl parsed(std::string_view address) {
  auto result = url::parse_url(address);
  if (!result) throw std::runtime_error("test address does not parse: " + std::string(address));
  return *result;
}

// At virtual time `at`, the web view shows `address` (as after a redirect or a page's own
// navigation). Posted before the task's waits, so it runs before a task step due then.
inline void page_moves_to(FakePlatform& platform, std::chrono::seconds at, std::string address) {
  platform.runtime.post_after(at - platform.runtime.now(),
                              [&platform, address = std::move(address)] {
                                platform.app->webview->current_url = parsed(address);
                              });
}

}  // namespace plovix::testing
