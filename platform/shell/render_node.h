// Whether this machine has a GPU that the engine could composite on.
#pragma once

#include <filesystem>

namespace plovix::shell {

// True when `dri` holds a DRM render node (renderD*). Without one, every GL context is
// Mesa's software renderer; a missing or unreadable folder counts as none.
bool has_render_node(const std::filesystem::path& dri = "/dev/dri");

}  // namespace plovix::shell
