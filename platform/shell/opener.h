// The URL opener of the GTK backend: the system's default handler through GIO.
#pragma once

#include <memory>
#include <string_view>

#include "platform/common/result.h"
#include "platform/shell/handoff.h"  // check_openable_address: what open_url opens
#include "platform/shell/shell.h"

namespace plovix::shell {

std::unique_ptr<UrlOpener> make_system_url_opener();

}  // namespace plovix::shell
