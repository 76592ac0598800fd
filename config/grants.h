// The commands that local pages of the window `main` may call, in resolved form.
#pragma once

#include <string_view>

#include "platform/acl/acl.h"

namespace plovix::config {

// The 93 granted commands; a window pattern that does not compile is fatal.
acl::ResolvedGrants build_resolved_grants();

// Compiles a window label pattern; a pattern that does not compile is fatal.
acl::LabelPattern compile_window_pattern(std::string_view pattern);

}  // namespace plovix::config
