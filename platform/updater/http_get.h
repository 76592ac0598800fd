// One HTTPS GET through libcurl with the updater's transport rules: https only (redirects
// included, at most 5), TLS verified against the system's store, 30 s to connect, 30 s at most
// without a received byte; the standard proxy variables are honoured.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <curl/curl.h>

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

// A curl_off_t option value (curl_off_t and long are one type here).
struct CurlOffset {
  curl_off_t value;
};

// One option of a transfer, with the name its errors give.
struct CurlOption {
  CURLoption id;
  const char* name;
  std::variant<long, const void*, curl_write_callback, CurlOffset> value;
};

// Sets one option on a handle, giving curl_easy_setopt's result.
using SetCurlOption = std::function<CURLcode(CURL*, const CurlOption&)>;
CURLcode set_curl_option(CURL* handle, const CurlOption& option);

// The final answer's status, or the transfer's error. Nothing is sent unless every option
// was taken: a refused one is the error. `set_option` is replaced in tests only.
Result<long> http_get(const HttpGet& request, const SetCurlOption& set_option = set_curl_option);

}  // namespace plovix::updater
