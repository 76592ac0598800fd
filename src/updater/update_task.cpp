/*
 * Runs the periodic update check as a coroutine over the replaceable UpdateOps. run_update_loop
 * waits 5 s and checks once, installing without a prompt. It then repeats the check every 12 h,
 * asking first. check_for_update reads an optional test feed address, builds the updater, queries
 * it, may ask the user, then installs and restarts. Each failure or outcome is logged and ends the
 * check. production_update_ops fills in the real updater and moves the feed query and the download
 * onto a blocking lane.
 */
#include "src/updater/update_task.h"

#include <utility>

#include "platform/semver/semver.h"
#include "platform/text/text.h"
#include "src/updater/updater_log.h"

namespace plovix {

UpdateOps production_update_ops(tasks::BlockingLane lane) {
  return UpdateOps{
      .read_env_text = [](const char* name) { return text::read_env_text(name); },
      .new_updater_builder = [](shell::AppOps& app) { return updater::new_updater_builder(app); },
      .set_update_endpoints = updater::set_update_endpoints,
      .build_updater = updater::build_updater,
      .query_update =
          [lane](const updater::Updater& updater) {
            // The closure copies the updater, so the blocking job keeps its own copy while the
            // coroutine is suspended.
            return tasks::run_blocking(lane, [updater] { return updater::query_update(updater); });
          },
      .updater_error_text = updater::updater_error_text,
      .download_and_install_update =
          [lane](const updater::AvailableUpdate& update, updater::DownloadProgress on_progress,
                 updater::DownloadFinished on_finished) {
            return tasks::run_blocking(
                lane, [update, on_progress = std::move(on_progress),
                       on_finished = std::move(on_finished)] {
                  return updater::download_and_install_update(update, on_progress, on_finished);
                });
          },
      .append_updater_log = append_updater_log,
  };
}

tasks::Task check_for_update(shell::AppOps& app, bool install_without_prompt,
                             const UpdateOps& ops) {
  // Read before any step can fail, so the up-to-date and update lines can name the running
  // version.
  const std::string current = semver::to_text(app.context().package_info.version);

  // Read afresh at every check; used exactly as read.
  std::optional<url::ParsedUrl> override_address;
  if (const auto value = ops.read_env_text(update_endpoint_variable)) {
    // An unparsable value is dropped without a log line, and the default endpoints stay in place.
    if (auto address = url::parse_url(*value)) override_address = std::move(*address);
  }
  if (override_address) {
    // Only the host: the rest of a test feed's address may hold anything.
    ops.append_updater_log("using test feed " + std::string(override_address->host().value_or("")));
  }
  auto builder = ops.new_updater_builder(app);
  if (override_address) {
    // The override replaces the endpoints with this single address.
    if (auto replaced = ops.set_update_endpoints(builder, {*override_address}); !replaced) {
      ops.append_updater_log("unavailable: " + ops.updater_error_text(replaced.error()));
      co_return;
    }
  }

  auto updater = ops.build_updater(std::move(builder));
  if (!updater) {
    ops.append_updater_log("unavailable: " + ops.updater_error_text(updater.error()));
    co_return;
  }

  auto answer = co_await ops.query_update(*updater);
  if (!answer) {
    ops.append_updater_log("check failed: " + ops.updater_error_text(answer.error()));
    co_return;
  }
  // answer is an optional inside a Result: an error means the check failed, and an empty optional
  // means there is no newer release.
  if (!*answer) {
    ops.append_updater_log("up to date (" + current + ")");
    co_return;
  }
  const updater::AvailableUpdate update = std::move(**answer);
  ops.append_updater_log("update " + current + " -> " + update.version);

  // The first check passes true, so it installs without showing this dialog.
  if (!install_without_prompt) {
    shell::MessageDialogRequest request{
        .title = "Update available",
        .message = "Plovix " + update.version + " is available. Restart now to update?",
        .buttons = {"Restart now", "Later"},
    };
    // Blocks this worker only; the main loop keeps running.
    if (!app.dialogs().show_message_dialog_blocking(request)) {
      // A false result counts as Later; the next check comes one period after this one ends.
      ops.append_updater_log("user chose Later");
      co_return;
    }
  }

  auto installed = co_await ops.download_and_install_update(
      update, [](std::uint64_t, std::optional<std::uint64_t>) {}, [] {});
  if (!installed) {
    ops.append_updater_log(
        "install failed: " + ops.updater_error_text(installed.error()));
    co_return;
  }
  // The line is written before the application restarts.
  ops.append_updater_log("installed " + update.version + "; restarting");
  app.restart();
}

tasks::Task run_update_loop(UpdateLoopTask task) {
  // task lives in the coroutine frame, so this reference stays valid across every suspension.
  const UpdateOps& ops = task.ops;
  co_await tasks::sleep_for(first_check_delay_seconds);
  co_await check_for_update(*task.app, true, ops);
  for (;;) {
    // Counted from the end of the check: an open dialog adds to the period.
    co_await tasks::sleep_for(check_period_seconds);
    co_await check_for_update(*task.app, false, ops);
  }
}

}  // namespace plovix
