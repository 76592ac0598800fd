/*
 * Registers the shell's own URI scheme with WebKit and answers its requests, either by handing
 * command calls to the channel or by serving an embedded asset with a MIME type taken from its
 * key.
 */
#include "platform/shell/own_scheme.h"

#include <string>
#include <string_view>

#include "platform/shell/gobject_ptr.h"
#include "platform/shell/mime.h"
#include "platform/shell/webkit_helpers.h"

namespace plovix::shell {

void register_own_scheme(WebKitURISchemeRequestCallback serve, gpointer data) {
  WebKitWebContext* web_context = webkit_web_context_get_default();
  const std::string scheme(app_scheme);
  // No destroy notify is passed, so WebKit never frees `data`, and it has to stay valid for as
  // long as the scheme can be served.
  webkit_web_context_register_uri_scheme(web_context, scheme.c_str(), serve, data, nullptr);
  // Secure, and display-isolated so that no remote page can load, embed or fetch it.
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_display_isolated(security, scheme.c_str());
}

void serve_own_scheme_request(WebKitURISchemeRequest* request,
                              const assets::EmbeddedAssetTable& assets, CommandChannel& channel) {
  const char* raw_path = webkit_uri_scheme_request_get_path(request);
  const std::string_view path = raw_path != nullptr && *raw_path != '\0' ? raw_path : "/";
  if (path.starts_with(invoke_path_prefix)) {
    channel.handle_scheme_request(request);
    return;
  }
  // Candidate keys are tried in order and the first one present wins. The MIME type comes from
  // that key, not from the requested path.
  for (const auto& key : assets::key_candidates(path)) {
    auto bytes = assets.get(key);
    if (!bytes) continue;
    const std::string type(mime_type_for_path(key));
    finish_scheme_request(
        request, 200, nullptr,
        std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()),
        type.c_str());
    return;
  }
  // %.*s with an explicit length is used because a string_view need not end in NUL.
  GErrorPtr error(g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "no file for %.*s",
                              static_cast<int>(path.size()), path.data()));
  webkit_uri_scheme_request_finish_error(request, error.get());
}

}  // namespace plovix::shell
