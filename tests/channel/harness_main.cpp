// The X-server test binary: GTK, the own scheme and the test pages it serves.
#include <gtest/gtest.h>

#include <memory>
#include <optional>

#include "platform/shell/plugin_scripts.h"
#include "tests/channel/webview_harness.h"

namespace plovix::shell::testing {

namespace {

// Process-wide state shared by the scheme handler, which is registered once, and whichever harness
// currently lives; pages maps a path to its HTML, and channel is null whenever no harness is
// attached.
struct Router {
  std::map<std::string, std::string> pages;
  CommandChannel* channel = nullptr;
};

// Function-local static, built on first use and kept for the whole run.
Router& router() {
  static Router r;
  return r;
}

// Paths that start with invoke_path_prefix go to the channel when one is attached; any other path
// is looked up among the served pages, and an unknown one finishes with a GIO not-found error that
// is freed right after.
void serve(WebKitURISchemeRequest* request, gpointer) {
  std::string path = webkit_uri_scheme_request_get_path(request);
  if (path.rfind(invoke_path_prefix, 0) == 0 && router().channel != nullptr) {
    router().channel->handle_scheme_request(request);
    return;
  }
  auto page = router().pages.find(path);
  if (page == router().pages.end()) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "no such page");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  // The stream gets its own g_strdup copy, released by g_free, so the page can later be replaced
  // or cleared while WebKit still reads it; the unref after finishing drops only this handler's
  // reference.
  GInputStream* stream = g_memory_input_stream_new_from_data(
      g_strdup(page->second.c_str()), static_cast<gssize>(page->second.size()), g_free);
  webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(page->second.size()),
                                   "text/html");
  g_object_unref(stream);
}

// Only the finished event sets the flag; each load resets it first, so an earlier page's events do
// not count.
void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer loaded) {
  if (event == WEBKIT_LOAD_FINISHED) *static_cast<bool*>(loaded) = true;
}

using ScriptOutcome = std::shared_ptr<std::optional<Result<nlohmann::json>>>;

// Takes back ownership of the heap shared_ptr passed as user data, so it is freed on every path
// while run's copy keeps the slot alive. A failed call stores the GError message or a generic
// text. The JSON text is parsed without exceptions, so invalid text gives a discarded value, and a
// null text gives JSON null.
void on_script_done(GObject* view, GAsyncResult* result, gpointer data) {
  std::unique_ptr<ScriptOutcome> held(static_cast<ScriptOutcome*>(data));
  auto* out = held->get();
  GError* error = nullptr;
  JSCValue* value =
      webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error);
  if (value == nullptr) {
    *out = make_error(error != nullptr ? error->message : "script failed");
    if (error != nullptr) g_error_free(error);
    return;
  }
  char* text = jsc_value_to_json(value, 0);
  *out = text != nullptr ? nlohmann::json::parse(text, nullptr, false) : nlohmann::json();
  g_free(text);
  g_object_unref(value);
}

}  // namespace

// Marks the scheme display-isolated as well as secure, so pages of other schemes cannot load its
// addresses; the remote fetch test expects exactly that refusal.
void install_test_scheme() {
  WebKitWebContext* context = webkit_web_context_get_default();
  webkit_web_context_register_uri_scheme(context, std::string(app_scheme).c_str(), serve, nullptr,
                                         nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, "plovix");
  webkit_security_manager_register_uri_scheme_as_display_isolated(security, "plovix");
}

WebviewHarness::WebviewHarness(CommandChannel& channel, const std::vector<Plugin>& plugins,
                               std::string window_label)
    : channel_(channel) {
  // The router points at this channel before any page loads, so the first invoke request already
  // finds it.
  router().channel = &channel;
  window_ = gtk_window_new();
  gtk_window_set_default_size(GTK_WINDOW(window_), 400, 300);
  view_ = WEBKIT_WEB_VIEW(webkit_web_view_new());
  gtk_window_set_child(GTK_WINDOW(window_), GTK_WIDGET(view_));
  WebKitUserContentManager* content = webkit_web_view_get_user_content_manager(view_);
  // In the window's order and through its own function.
  channel.attach(view_, std::move(window_label), content);
  install_plugin_scripts(content, plugins);
  // The address of loaded_ is the signal data; the destructor disconnects by that same pointer.
  g_signal_connect(view_, "load-changed", G_CALLBACK(on_load_changed), &loaded_);
  gtk_window_present(GTK_WINDOW(window_));
}

WebviewHarness::~WebviewHarness() {
  // Disconnects first so no late load event writes into this object. Pending events are then
  // dispatched without blocking until none are ready, while the router still points at the
  // channel, and only then is the shared state cleared.
  g_signal_handlers_disconnect_by_data(view_, &loaded_);
  gtk_window_destroy(GTK_WINDOW(window_));
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
  router().channel = nullptr;
  router().pages.clear();
}

bool WebviewHarness::wait_loaded() {
  return spin_until([this] { return loaded_; });
}

void WebviewHarness::serve_local(const std::string& path, const std::string& html) {
  router().pages[path] = html;
}

bool WebviewHarness::load_local(const std::string& path, const std::string& html) {
  serve_local(path, html);
  loaded_ = false;
  webkit_web_view_load_uri(view_, ("plovix://localhost" + path).c_str());
  return wait_loaded();
}

bool WebviewHarness::load_remote(const std::string& html, const std::string& base) {
  loaded_ = false;
  webkit_web_view_load_html(view_, html.c_str(), base.c_str());
  return wait_loaded();
}

Result<nlohmann::json> WebviewHarness::run(const std::string& body) {
  // The result slot lives on the heap and is shared with the callback: if the wait times out, a
  // later callback still writes into a live slot rather than this returned frame.
  auto out = std::make_shared<std::optional<Result<nlohmann::json>>>();
  webkit_web_view_call_async_javascript_function(view_, body.c_str(), -1, nullptr, nullptr, nullptr,
                                                 nullptr, on_script_done, new ScriptOutcome(out));
  if (!spin_until([&out] { return out->has_value(); })) return make_error("script timed out");
  return **out;
}

}  // namespace plovix::shell::testing

int main(int argc, char** argv) {
  // GTK is initialised and the scheme registered before gtest runs any test, because the scheme
  // has to exist before the first view is created.
  gtk_init();
  plovix::shell::testing::install_test_scheme();
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
