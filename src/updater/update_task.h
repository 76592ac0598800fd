// The update task: started once by the setup hook, runs for the life of the process.
//
// It checks 5 seconds after start (an update found then is installed without asking), then
// 12 hours after the end of each check (asking first). Every outcome is one updater-log line.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/common/result.h"
#include "platform/shell/shell.h"
#include "platform/tasks/blocking_lane.h"
#include "platform/tasks/tasks.h"
#include "platform/updater/updater.h"
#include "platform/url/url.h"

namespace plovix {

inline constexpr const char* update_endpoint_variable = "PLOVIX_UPDATE_ENDPOINT";
inline constexpr std::uint64_t first_check_delay_seconds = 5;
inline constexpr std::uint64_t check_period_seconds = 43'200;

// The platform operations a check uses; tests hand in fakes.
struct UpdateOps {
  std::function<std::optional<std::string>(const char* name)> read_env_text;
  std::function<updater::UpdaterBuilder(shell::AppOps& app)> new_updater_builder;
  std::function<Result<void>(updater::UpdaterBuilder& builder,
                             const std::vector<url::ParsedUrl>& endpoints)>
      set_update_endpoints;
  std::function<Result<updater::Updater>(updater::UpdaterBuilder builder)> build_updater;
  std::function<tasks::Completion<Result<std::optional<updater::AvailableUpdate>>>(
      const updater::Updater& updater)>
      query_update;
  std::function<std::string(const Error& error)> updater_error_text;
  std::function<tasks::Completion<Result<void>>(
      const updater::AvailableUpdate& update, updater::DownloadProgress on_progress,
      updater::DownloadFinished on_finished)>
      download_and_install_update;
  std::function<void(std::string_view message)> append_updater_log;
};

// The real updater, environment and log; the feed query and the download run on `lane`, so
// the task's worker is free meanwhile.
UpdateOps production_update_ops(tasks::BlockingLane lane);

struct UpdateLoopTask {
  shell::ApplicationHandle app;
  UpdateOps ops;
};

tasks::Task run_update_loop(UpdateLoopTask task);

// One check; ends after its outcome line, or restarts the application after an install.
tasks::Task check_for_update(shell::AppOps& app, bool install_without_prompt, const UpdateOps& ops);

}  // namespace plovix
