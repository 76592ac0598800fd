// MIME types of the files the shell serves from its own scheme.
#pragma once

#include <string_view>

namespace plovix::shell {

// Chosen by the file name's extension, case-insensitively; "application/octet-stream"
// when the extension is unknown.
std::string_view mime_type_for_path(std::string_view path);

}  // namespace plovix::shell
