/*
 * Maps a path's file extension, ignoring case, to a MIME type from a fixed table. Anything unknown
 * or without an extension gets application/octet-stream.
 */
#include "platform/shell/mime.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <string>
#include <utility>

namespace plovix::shell {

std::string_view mime_type_for_path(std::string_view path) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 22> types{{
      {"html", "text/html"},          {"htm", "text/html"},
      {"js", "text/javascript"},      {"mjs", "text/javascript"},
      {"css", "text/css"},            {"json", "application/json"},
      {"map", "application/json"},    {"svg", "image/svg+xml"},
      {"png", "image/png"},           {"jpg", "image/jpeg"},
      {"jpeg", "image/jpeg"},         {"gif", "image/gif"},
      {"webp", "image/webp"},         {"ico", "image/vnd.microsoft.icon"},
      {"woff", "font/woff"},          {"woff2", "font/woff2"},
      {"ttf", "font/ttf"},            {"otf", "font/otf"},
      {"txt", "text/plain"},          {"wasm", "application/wasm"},
      {"xml", "application/xml"},     {"pdf", "application/pdf"},
  }};
  // Only the last path segment is searched, so a dot in a folder, as in "a.b/readme", is not taken
  // as an extension.
  const auto slash = path.find_last_of('/');
  const auto name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const auto dot = name.find_last_of('.');
  // "archive." and "readme" both give octet-stream, while ".png" yields the extension "png".
  if (dot == std::string_view::npos || dot + 1 == name.size()) return "application/octet-stream";
  std::string extension(name.substr(dot + 1));
  // The unsigned char parameter keeps tolower defined for bytes above 0x7F; "IMG.PNG" becomes
  // "png" and gives image/png.
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  for (const auto& [ext, type] : types) {
    if (ext == extension) return type;
  }
  return "application/octet-stream";
}

}  // namespace plovix::shell
