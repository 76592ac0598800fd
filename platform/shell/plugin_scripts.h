// Putting the plug-ins' page scripts into a web view's documents.
#pragma once

#include <vector>

#include <webkit/webkit.h>

#include "platform/shell/shell.h"

namespace plovix::shell {

// Adds every plug-in's page scripts at document start, in the page's world, in plug-in order.
// Each runs in every document, sub-frames included, whatever its main-frame-only flag says.
// Called after the command channel is attached, so the scripts find the page bridge.
void install_plugin_scripts(WebKitUserContentManager* content, const std::vector<Plugin>& plugins);

}  // namespace plovix::shell
