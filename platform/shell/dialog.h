// The message-dialog service of the GTK backend.
#pragma once

#include <memory>

#include "platform/shell/shell.h"

namespace plovix::shell {

// GTK message dialogs with no owner window, shown on the main thread for a waiting worker.
std::unique_ptr<DialogService> make_gtk_dialog_service();

}  // namespace plovix::shell
