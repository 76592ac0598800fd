// Absolute web addresses, parsed and serialised as the WHATWG URL Standard says.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/common/result.h"

namespace plovix::url {

// An absolute address held as its serialised text; every accessor is a view into that text.
class ParsedUrl {
 public:
  std::string_view href() const;      // the full serialised text
  std::string_view scheme() const;    // lower case, without the ":"
  std::string_view username() const;  // empty when there is none
  std::string_view password() const;  // empty when there is none
  std::optional<std::string_view> host() const;  // serialised host; IPv6 in brackets
  std::optional<std::uint16_t> port() const;     // absent for a scheme's default port
  std::string_view path() const;      // serialised path (opaque paths included)
  std::optional<std::string_view> query() const;     // without the "?"
  std::optional<std::string_view> fragment() const;  // without the "#"

  // Implementation-defined representation: the text and component offsets.
};

// The basic URL parser with no base; a failure's text is one line.
Result<ParsedUrl> parse_url(std::string_view input);
Result<ParsedUrl> parse_url(std::string_view input, const ParsedUrl& base);

}  // namespace plovix::url
