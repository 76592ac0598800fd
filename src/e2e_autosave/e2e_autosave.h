// The autosave test hook: started by the setup hook, switched on by its environment variables.
#pragma once

#include "platform/shell/shell.h"

namespace plovix {

void start_e2e_autosave(shell::MainWindowHandle& window);

}  // namespace plovix
