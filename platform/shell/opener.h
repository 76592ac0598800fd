// The URL opener of the GTK backend: the system's default handler through GIO.
#pragma once

#include <memory>
#include <string_view>

#include "platform/common/result.h"
#include "platform/shell/shell.h"

namespace plovix::shell {

// The addresses a page may have opened by the system: http, https, mailto and tel only.
Result<void> check_openable_address(std::string_view address);

std::unique_ptr<UrlOpener> make_system_url_opener();

}  // namespace plovix::shell
