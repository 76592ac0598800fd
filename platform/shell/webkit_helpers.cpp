/*
 * Wraps two WebKit steps the shell repeats: registering a user script that runs at document start,
 * in the page's world or a named one, and answering a custom-scheme request from an in-memory
 * body. Each drops its own references once WebKit holds the object.
 */
#include "platform/shell/webkit_helpers.h"

#include "platform/shell/gobject_ptr.h"

namespace plovix::shell {

void add_document_start_script(WebKitUserContentManager* content, const char* source,
                               WebKitUserContentInjectedFrames frames, const char* world) {
  // A boxed type with its own count, not a GObject; the manager keeps its own reference.
  WebKitUserScript* script =
      world != nullptr
          ? webkit_user_script_new_for_world(source, frames,
                                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, world,
                                             nullptr, nullptr)
          : webkit_user_script_new(source, frames, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
                                   nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  // Balances the reference from the constructor above; the script stays alive inside the manager.
  webkit_user_script_unref(script);
}

void finish_scheme_request(WebKitURISchemeRequest* request, guint status, const char* reason,
                           std::string_view body, const char* content_type) {
  // g_bytes_new copies the data, so `body` need not outlive this call.
  GBytes* bytes = g_bytes_new(body.data(), body.size());
  GObjectPtr<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes));
  // The memory stream keeps its own reference to the bytes, so this one can go at once.
  g_bytes_unref(bytes);
  GObjectPtr<WebKitURISchemeResponse> response(
      webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(body.size())));
  webkit_uri_scheme_response_set_status(response.get(), status, reason);
  webkit_uri_scheme_response_set_content_type(response.get(), content_type);
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

}  // namespace plovix::shell
