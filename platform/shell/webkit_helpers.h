// Small steps on WebKit objects that several parts of the shell take.
#pragma once

#include <string_view>

#include <webkit/webkit.h>

namespace plovix::shell {

// Adds a script that runs at document start, in `world` (the page's own world when null).
void add_document_start_script(WebKitUserContentManager* content, const char* source,
                               WebKitUserContentInjectedFrames frames,
                               const char* world = nullptr);

// Answers a request to the own scheme with `body`.
void finish_scheme_request(WebKitURISchemeRequest* request, guint status, const char* reason,
                           std::string_view body, const char* content_type);

}  // namespace plovix::shell
