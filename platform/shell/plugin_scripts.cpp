/*
 * Adds each plug-in's page scripts to a content manager as document-start scripts for every frame,
 * in plug-in order and then in script order.
 */
#include "platform/shell/plugin_scripts.h"

#include "platform/shell/webkit_helpers.h"

namespace plovix::shell {

void install_plugin_scripts(WebKitUserContentManager* content, const std::vector<Plugin>& plugins) {
  for (const auto& plugin : plugins) {
    for (const auto& script : plugin.description.scripts) {
      add_document_start_script(content, script.source.c_str(),
                                WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES);
    }
  }
}

}  // namespace plovix::shell
