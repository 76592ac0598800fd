// Absolute web addresses, parsed and serialised as the WHATWG URL Standard says.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/common/result.h"

namespace plovix::url {

// An absolute address held as its serialised text; every accessor is a view into that text.
// A default-constructed value is empty: every accessor gives an empty view or nothing.
class ParsedUrl {
 public:
  ParsedUrl() = default;

  std::string_view href() const;      // the full serialised text
  std::string_view scheme() const;    // lower case, without the ":"
  std::string_view username() const;  // empty when there is none
  std::string_view password() const;  // empty when there is none
  std::optional<std::string_view> host() const;  // serialised host; IPv6 in brackets
  std::optional<std::uint16_t> port() const;     // absent for a scheme's default port
  std::string_view path() const;      // serialised path (opaque paths included)
  std::optional<std::string_view> query() const;     // without the "?"
  std::optional<std::string_view> fragment() const;  // without the "#"

  bool is_special() const;        // http, https, ws, wss, ftp or file
  bool has_opaque_path() const;   // e.g. "mailto:" or "data:" addresses

  friend bool operator==(const ParsedUrl& a, const ParsedUrl& b) { return a.href_ == b.href_; }

 private:
  friend class Parser;
  static constexpr std::uint32_t npos = UINT32_MAX;

  // Layout of href_:
  //   scheme ":" ["//" [username [":" password] "@"] host [":" port]] ["/."] path ["?" query] ["#" fragment]
  std::string href_;
  std::uint32_t scheme_end_ = 0;     // index of the ":" after the scheme
  std::uint32_t username_end_ = 0;   // username is [scheme_end_ + 3, username_end_)
  std::uint32_t host_start_ = 0;     // after the "@" when there are credentials
  std::uint32_t host_end_ = 0;       // the port's ":" or the end of the authority
  std::uint32_t path_start_ = 0;     // after "/." when that prefix is present
  std::uint32_t query_start_ = npos;     // index of "?"
  std::uint32_t fragment_start_ = npos;  // index of "#"
  std::int32_t port_ = -1;           // -1: no port
  bool has_host_ = false;
  bool special_ = false;
  bool opaque_path_ = false;
};

// The basic URL parser with no base; a failure's text is one line.
Result<ParsedUrl> parse_url(std::string_view input);
Result<ParsedUrl> parse_url(std::string_view input, const ParsedUrl& base);

}  // namespace plovix::url
