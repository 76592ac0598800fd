// The web-platform-tests view of a parsed address: the fields its URL tests compare.
#pragma once

#include <map>
#include <string>

#include "platform/url/url.h"

namespace plovix::url::test {

inline std::map<std::string, std::string> wpt_fields(const ParsedUrl& url) {
  const std::string host(url.host().value_or(""));
  const std::string port = url.port() ? std::to_string(*url.port()) : std::string();
  const auto query = url.query();
  const auto fragment = url.fragment();
  return {
      {"href", std::string(url.href())},
      {"protocol", std::string(url.scheme()) + ":"},
      {"username", std::string(url.username())},
      {"password", std::string(url.password())},
      {"host", port.empty() ? host : host + ":" + port},
      {"hostname", host},
      {"port", port},
      {"pathname", std::string(url.path())},
      {"search", query && !query->empty() ? "?" + std::string(*query) : std::string()},
      {"hash", fragment && !fragment->empty() ? "#" + std::string(*fragment) : std::string()},
  };
}

}  // namespace plovix::url::test
