// libFuzzer target: parsing never crashes, a serialised result parses again to the same text,
// and the components put back together give the serialised text.
// Input: the address; when it holds a line feed, the text before it is also tried as a base.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/url/url.h"

namespace {

using plovix::url::ParsedUrl;
using plovix::url::parse_url;

[[noreturn]] void fail(const char* what, std::string_view href) {
  std::fprintf(stderr, "%s: %.*s\n", what, static_cast<int>(href.size()), href.data());
  std::abort();
}

std::string reassemble(const ParsedUrl& url) {
  std::string text(url.scheme());
  text += ':';
  if (url.host()) {
    text += "//";
    text += url.username();
    if (!url.password().empty()) {
      text += ':';
      text += url.password();
    }
    if (!url.username().empty() || !url.password().empty()) text += '@';
    text += *url.host();
    if (url.port()) text += ':' + std::to_string(*url.port());
  } else if (!url.has_opaque_path() && url.path().substr(0, 2) == "//") {
    text += "/.";
  }
  text += url.path();
  if (url.query()) text += '?' + std::string(*url.query());
  if (url.fragment()) text += '#' + std::string(*url.fragment());
  return text;
}

void check(const plovix::Result<ParsedUrl>& parsed) {
  if (!parsed) {
    if (parsed.error().text.find('\n') != std::string::npos) fail("multi-line error", "");
    return;
  }
  const std::string_view href = parsed->href();
  if (reassemble(*parsed) != href) fail("components do not make up href", href);
  const auto again = parse_url(href);
  if (!again) fail("serialised address does not parse", href);
  if (again->href() != href) fail("re-parse changes the address", href);
  ParsedUrl copy = *parsed;
  if (!(copy == *parsed) || copy.path() != parsed->path()) fail("copy differs", href);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  check(parse_url(text));
  const auto newline = text.find('\n');
  if (newline != std::string_view::npos) {
    const auto base = parse_url(text.substr(0, newline));
    if (base) check(parse_url(text.substr(newline + 1), *base));
  }
  return 0;
}
