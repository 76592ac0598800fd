// The setup hook: run once by the shell when the event loop is ready.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "platform/common/result.h"
#include "platform/shell/shell.h"
#include "platform/tasks/tasks.h"
#include "src/updater/update_task.h"

namespace plovix {

inline constexpr const char* start_url_variable = "PLOVIX_START_URL";

// What the hook starts and reads; production_setup_deps() gives the program's own.
struct SetupDeps {
  std::function<std::optional<std::string>(const char* name)> read_env;
  // Asked only when the update task starts, so the shared pool is made at its first use.
  std::function<tasks::Runtime&()> runtime;
  std::function<void(shell::MainWindowHandle& window)> start_e2e_session;
  std::function<void(shell::MainWindowHandle& window)> start_e2e_autosave;
  std::function<tasks::Task(UpdateLoopTask task)> update_loop;
};

SetupDeps production_setup_deps();

// Connects the window `main` to the test hooks and the start-address override, then starts the
// update task. Always succeeds.
Result<void> setup_app(shell::AppOps& app, const SetupDeps& deps);
Result<void> setup_app(shell::AppOps& app);

shell::SetupHook make_setup_hook(SetupDeps deps);

}  // namespace plovix
