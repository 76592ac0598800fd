// The message-dialog service of the GTK backend.
#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <memory>
#include <string_view>

#include "platform/shell/shell.h"

namespace plovix::shell {

// The GTK window of a window label, or null; called on the main thread.
using WindowLookup = std::function<GtkWindow*(std::string_view label)>;

// GTK message dialogs, shown on the main thread for a waiting worker. A request's owner is
// found through `find_window` when the dialog is shown.
std::unique_ptr<DialogService> make_gtk_dialog_service(WindowLookup find_window);

}  // namespace plovix::shell
