// The sign-in test hook: started by the setup hook, switched on by PLOVIX_E2E_AUTH_SESSION.
//
// The starter hands the session cookie to the web view and starts a task that opens the web
// app, checks whether the page still shows the sign-in screen, tries once more by writing the
// cookie from the page, and reports each outcome as one line on the standard error stream.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/shell/shell.h"
#include "platform/tasks/tasks.h"

namespace plovix {

inline constexpr const char* e2e_auth_session_variable = "PLOVIX_E2E_AUTH_SESSION";
inline constexpr const char* e2e_origin_variable = "PLOVIX_E2E_ORIGIN";

// What the test hooks read, where their tasks run and where their lines go;
// production_e2e_hook_deps() gives the program's own.
struct E2eHookDeps {
  std::function<std::optional<std::string>(const char* name)> read_env;
  // Asked only when a task starts, so the shared pool is made at its first use.
  std::function<tasks::Runtime&()> runtime;
  std::function<void(std::string_view line)> print_line;
};

E2eHookDeps production_e2e_hook_deps();

struct E2eSessionTask {
  shell::MainWindowHandle window;
  std::string app_url;
  std::string token;
  std::function<void(std::string_view line)> print_line;
};

void start_e2e_session(shell::MainWindowHandle& window, const E2eHookDeps& deps);
void start_e2e_session(shell::MainWindowHandle& window);

tasks::Task run_e2e_session(E2eSessionTask task);

// The web view's full current address, or "<url error: ...>" when it cannot be read.
std::string current_url_text(shell::MainWindowHandle& window);
// True when the current path begins with "/auth", and when the address cannot be read.
bool is_on_sign_in_page(shell::MainWindowHandle& window);

// "https://" and the service's web host: both hooks' origin when PLOVIX_E2E_ORIGIN is blank.
std::string default_e2e_origin();

}  // namespace plovix
