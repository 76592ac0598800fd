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
  // The run time the update task is started on; asked when it starts.
  std::function<tasks::Runtime&()> runtime;
  std::function<void(shell::MainWindowHandle& window)> start_e2e_session;
  std::function<void(shell::MainWindowHandle& window)> start_e2e_autosave;
  std::function<tasks::Task(UpdateLoopTask task)> update_loop;
  // Handed to the update loop.
  UpdateOps update_ops{};
};

// The program's own, with the update task and its blocking work on `runtime`.
SetupDeps production_setup_deps(tasks::Runtime& runtime);

// Connects the window `main` to the test hooks and the start-address override, then starts the
// update task. Always succeeds.
Result<void> setup_app(shell::AppOps& app, const SetupDeps& deps);
// With the program's own, on the shared pool.
Result<void> setup_app(shell::AppOps& app);

shell::SetupHook make_setup_hook(SetupDeps deps);

}  // namespace plovix
