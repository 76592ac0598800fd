// The autosave test hook: started by the setup hook, switched on by PLOVIX_E2E_SAVE_URL.
//
// 55 seconds after start the task runs a script in the page that sends one save request with
// the page's credentials and leaves its outcome in the address fragment after "plovix-e2e=";
// the task reads the address once a second and writes the outcome on the standard error stream.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/shell/shell.h"
#include "platform/tasks/tasks.h"
#include "src/e2e_session/e2e_session.h"

namespace plovix {

inline constexpr const char* e2e_save_url_variable = "PLOVIX_E2E_SAVE_URL";
inline constexpr const char* e2e_save_title_variable = "PLOVIX_E2E_SAVE_TITLE";
inline constexpr const char* e2e_stamp_variable = "PLOVIX_E2E_STAMP";

struct E2eSaveRequest {
  std::string body;     // compact JSON, keys sorted
  std::string address;  // where the page posts it
};

// The save request for these inputs, each as read (the save address already trimmed).
E2eSaveRequest make_e2e_save_request(std::string_view save_url, std::string_view title,
                                     std::string_view origin,
                                     const std::optional<std::string>& stamp);
// The page script that posts the request and leaves the outcome in the address fragment.
std::string make_e2e_autosave_script(const E2eSaveRequest& request);

struct E2eAutosaveTask {
  shell::MainWindowHandle window;
  std::string script;
  std::function<void(std::string_view line)> print_line;
};

void start_e2e_autosave(shell::MainWindowHandle& window, const E2eHookDeps& deps);
void start_e2e_autosave(shell::MainWindowHandle& window);

tasks::Task run_e2e_autosave(E2eAutosaveTask task);

}  // namespace plovix
