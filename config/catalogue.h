// The permission vocabulary of the window shell and its plug-ins.
#pragma once

#include "platform/acl/acl.h"

namespace plovix::config {

// Every namespace with its allow/deny permissions and its `default` set.
acl::Catalogue build_permission_catalogue();

}  // namespace plovix::config
