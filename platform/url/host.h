// Host parsing: domains through UTS #46, IPv4 in its legacy forms, IPv6 and opaque hosts.
#pragma once

#include <string>
#include <string_view>

namespace plovix::url::detail {

// Parses `input` as the host of an address and appends its serialisation to `out`.
// `opaque` is set for addresses with a non-special scheme. Returns nullptr on success,
// otherwise a short reason, with `out` left as it was.
const char* parse_host(std::string_view input, bool opaque, std::string& out);

// The domain-to-ASCII step of host parsing (not strict); `domain` is UTF-8.
const char* domain_to_ascii(std::string_view domain, std::string& result);

}  // namespace plovix::url::detail
