#include "src/updater/update_task.h"

namespace plovix {

// Empty until the update flow lands.
tasks::Task run_update_loop(UpdateLoopTask /*task*/) { co_return; }

}  // namespace plovix
