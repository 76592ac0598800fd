// The web view's signal handlers that put its navigations, new windows and failed loads to the
// window's navigation gate.
#pragma once

#include <webkit/webkit.h>

#include "platform/shell/shell_window.h"

namespace plovix::shell {

// Connects decide-policy, create, load-failed, load-changed and destroy of `window.view`;
// `window` must outlive the view.
void connect_policy_handlers(ShellWindow& window);

// Has the main document report its top-level navigations from the shell's own script world
// before the engine asks about them, so that those are judged before anything is sent. Without
// the report (the world cannot be made) the judgement only comes later.
void report_top_level_navigations(WebKitUserContentManager* content, ShellWindow& window);

}  // namespace plovix::shell
