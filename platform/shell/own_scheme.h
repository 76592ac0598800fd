// The shell's own scheme: the embedded front-end files and the command channel's address.
#pragma once

#include <webkit/webkit.h>

#include "platform/assets/assets.h"
#include "platform/shell/channel.h"

namespace plovix::shell {

// Registers the scheme with the default web context, before the first web view; `serve` gets
// every request to it.
void register_own_scheme(WebKitURISchemeRequestCallback serve, gpointer data);

// Answers one request: command calls go to `channel`, every other path is looked up in
// `assets`, and a path with no file fails as not found.
void serve_own_scheme_request(WebKitURISchemeRequest* request,
                              const assets::EmbeddedAssetTable& assets, CommandChannel& channel);

}  // namespace plovix::shell
