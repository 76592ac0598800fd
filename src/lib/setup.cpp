#include "src/lib/setup.h"

#include <utility>

#include "platform/text/text.h"
#include "platform/url/url.h"
#include "src/e2e_autosave/e2e_autosave.h"
#include "src/e2e_session/e2e_session.h"

namespace plovix {

namespace {

// The override is silent: an unset, invalid or unparsable value and a failed navigation are
// all ignored. The value goes to the parser exactly as read.
void apply_start_url_override(shell::MainWindowHandle& window, const SetupDeps& deps) {
  const auto value = deps.read_env(start_url_variable);
  if (!value) return;
  const auto address = url::parse_url(*value);
  if (!address) return;
  (void)shell::navigate_webview(*window.webview, *address);
}

}  // namespace

SetupDeps production_setup_deps(tasks::Runtime& runtime) {
  return SetupDeps{
      .read_env = [](const char* name) { return text::read_env_text(name); },
      .runtime = [&runtime]() -> tasks::Runtime& { return runtime; },
      .start_e2e_session = [](shell::MainWindowHandle& window) { start_e2e_session(window); },
      .start_e2e_autosave = [](shell::MainWindowHandle& window) { start_e2e_autosave(window); },
      .update_loop = run_update_loop,
      .update_ops = production_update_ops(tasks::BlockingLane(runtime)),
  };
}

Result<void> setup_app(shell::AppOps& app, const SetupDeps& deps) {
  if (auto window = shell::get_window_by_label(app, "main")) {
    deps.start_e2e_session(*window);
    deps.start_e2e_autosave(*window);
    apply_start_url_override(*window, deps);
  }  // the hook's window handle is released here, before the update task starts
  tasks::Task update =
      deps.update_loop(UpdateLoopTask{shell::clone_app_handle(app), deps.update_ops});
  tasks::spawn_detached_task(std::move(update), deps.runtime());
  return {};
}

Result<void> setup_app(shell::AppOps& app) {
  return setup_app(app, production_setup_deps(tasks::shared_runtime()));
}

shell::SetupHook make_setup_hook(SetupDeps deps) {
  return [deps = std::move(deps)](shell::AppOps& app) { return setup_app(app, deps); };
}

}  // namespace plovix
