// One HTTPS GET through libcurl with the updater's transport rules: https only (redirects
// included, at most 5), TLS verified against the system's store, 30 s to connect, 30 s at most
// without a received byte; the standard proxy variables are honoured.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/common/result.h"

namespace plovix::updater {

struct HttpGet {
  std::string url;  // checked to be https by the caller
  std::string accept;
  std::string user_agent;
  std::optional<std::uint64_t> max_declared_length;  // a larger Content-Length is refused
  // Receives the final answer's body in pieces (redirect bodies never reach it); an Error
  // aborts the transfer and becomes the result.
  std::function<Result<void>(long status, std::string_view piece, std::optional<std::uint64_t> length)>
      on_body;
};

// The final answer's status, or the transfer's error.
Result<long> http_get(const HttpGet& request);

}  // namespace plovix::updater
