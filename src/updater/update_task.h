// The update task: started once by the setup hook, runs for the life of the process.
#pragma once

#include "platform/shell/shell.h"
#include "platform/tasks/tasks.h"

namespace plovix {

struct UpdateLoopTask {
  shell::ApplicationHandle app;
};

tasks::Task run_update_loop(UpdateLoopTask task);

}  // namespace plovix
