// run_app: the GtkApplication, the window `main` with its web view, the own scheme.
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <gtk/gtk.h>
#include <unistd.h>
#include <webkit/webkit.h>

#include "platform/assets/assets.h"
#include "platform/common/diagnostics.h"
#include "platform/shell/channel.h"
#include "platform/shell/gobject_ptr.h"
#include "platform/shell/gtk_webview.h"
#include "platform/shell/main_thread.h"
#include "platform/shell/mime.h"
#include "platform/shell/navigation_gate.h"
#include "platform/shell/render_node.h"
#include "platform/shell/self_exec.h"
#include "platform/shell/webkit_helpers.h"
#include "platform/shell/shell.h"

namespace plovix::shell {

namespace {

class GtkApp;

struct ShellWindow {
  GtkApp* app = nullptr;
  std::string label;
  GtkWindow* window = nullptr;
  WebKitWebView* view = nullptr;
  std::shared_ptr<GtkWebview> ops;
  std::unique_ptr<NavigationGate> gate;
};

class GtkApp final : public AppOps {
 public:
  GtkApp(AppBuilder builder, config::ApplicationContext context, Result<SelfExec> self)
      : builder_(std::move(builder)),
        context_(std::move(context)),
        self_(std::move(self)),
        opener_(make_system_url_opener()),
        dialogs_(make_gtk_dialog_service()) {}

  Result<void> run();

  std::optional<MainWindowHandle> window_by_label(std::string_view label) override {
    for (const auto& window : windows_) {
      if (window->label == label && window->view != nullptr) {
        return MainWindowHandle{window->label, window->ops};
      }
    }
    return std::nullopt;
  }
  const config::ApplicationContext& context() const override { return context_; }
  UrlOpener& url_opener() override { return *opener_; }
  DialogService& dialogs() override { return *dialogs_; }
  [[noreturn]] void restart() override;

 private:
  static void on_activate(GtkApplication* application, gpointer data);
  static void serve_scheme(WebKitURISchemeRequest* request, gpointer data);
  void activate();
  void register_scheme();
  void install_default_icon();
  void create_window(const config::WindowConfig& config);
  std::vector<NavigationHook> navigation_hooks() const;
  [[noreturn]] void exec_or_die();

  AppBuilder builder_;
  config::ApplicationContext context_;
  Result<SelfExec> self_;
  std::unique_ptr<UrlOpener> opener_;
  std::unique_ptr<DialogService> dialogs_;
  MainThread main_thread_;
  GObjectPtr<GtkApplication> application_;
  std::unique_ptr<CommandChannel> channel_;
  std::vector<std::unique_ptr<ShellWindow>> windows_;
  bool activated_ = false;
  bool restart_requested_ = false;
};

enum class RedirectDestination { unknown, main_frame, sub_frame };

// A redirected navigation's request already carries the engine's Sec-Fetch-Dest header, which
// page scripts and servers cannot set: "document" is a main-frame load. First requests have
// none yet, and neither do requests to addresses that are not potentially trustworthy.
RedirectDestination redirect_destination(WebKitNavigationAction* action,
                                         WebKitURIRequest* request) {
  if (!webkit_navigation_action_is_redirect(action)) return RedirectDestination::unknown;
  SoupMessageHeaders* headers = webkit_uri_request_get_http_headers(request);
  const char* destination =
      headers != nullptr ? soup_message_headers_get_one(headers, "Sec-Fetch-Dest") : nullptr;
  if (destination == nullptr) return RedirectDestination::unknown;
  return std::string_view(destination) == "document" ? RedirectDestination::main_frame
                                                      : RedirectDestination::sub_frame;
}

// The program has one window per label: an allowed new window (target=_blank, window.open())
// loads in the view that asked for it.
void open_new_window_in_place(ShellWindow& window, std::string uri) {
  if (!window.gate->on_new_window(*window.ops, uri)) return;
  WebKitWebView* view = window.view;
  MainThread::post([&window, view, uri = std::move(uri)] {
    if (window.view == view) webkit_web_view_load_uri(view, uri.c_str());
  });
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer data) {
  auto& window = *static_cast<ShellWindow*>(data);
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    auto* action = webkit_navigation_policy_decision_get_navigation_action(
        WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    std::string uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    webkit_policy_decision_ignore(decision);
    open_new_window_in_place(window, std::move(uri));
    return TRUE;
  }
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    auto* action = webkit_navigation_policy_decision_get_navigation_action(
        WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    WebKitURIRequest* request = webkit_navigation_action_get_request(action);
    const char* uri = webkit_uri_request_get_uri(request);
    const std::string_view address = uri != nullptr ? uri : "";
    bool allowed = true;
    switch (redirect_destination(action, request)) {
      case RedirectDestination::main_frame:
        allowed = window.gate->on_top_level_action(*window.ops, address);
        break;
      case RedirectDestination::sub_frame:
        break;  // a frame's own redirect loads in place
      case RedirectDestination::unknown:
        allowed = window.gate->on_navigation_action(*window.ops, address);
        break;
    }
    if (!allowed) {
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    return FALSE;
  }
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
    auto* response_decision = WEBKIT_RESPONSE_POLICY_DECISION(decision);
    if (!webkit_response_policy_decision_is_main_frame_main_resource(response_decision)) {
      return FALSE;
    }
    const char* uri =
        webkit_uri_response_get_uri(webkit_response_policy_decision_get_response(response_decision));
    if (!window.gate->on_main_response(*window.ops, uri != nullptr ? uri : "")) {
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
  }
  return FALSE;
}

// window.open(): no second window.
GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer data) {
  auto& window = *static_cast<ShellWindow*>(data);
  open_new_window_in_place(
      window, webkit_uri_request_get_uri(webkit_navigation_action_get_request(action)));
  return nullptr;
}

gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* failing_uri, GError* error,
                        gpointer data) {
  auto& window = *static_cast<ShellWindow*>(data);
  if (g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED)) return TRUE;
  const bool by_policy = g_error_matches(error, WEBKIT_POLICY_ERROR,
                                         WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE);
  const bool show_error_page = window.gate->on_main_load_failed(
      *window.ops, failing_uri != nullptr ? failing_uri : "", by_policy);
  return show_error_page ? FALSE : TRUE;
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  auto& gate = *static_cast<ShellWindow*>(data)->gate;
  if (event == WEBKIT_LOAD_STARTED) gate.on_main_load_started();
  if (event == WEBKIT_LOAD_COMMITTED) gate.on_main_document_committed();
}

// Top-level navigations the main document is about to start, reported from a script world
// that pages cannot reach, before the engine asks about them.
void on_top_level_click(WebKitUserContentManager*, JSCValue* value, gpointer data) {
  if (!jsc_value_is_string(value)) return;
  GCharPtr address(jsc_value_to_string(value));
  static_cast<ShellWindow*>(data)->gate->expect_top_level(address.get());
}

constexpr const char* shell_world = "plovix-shell";
constexpr const char* click_handler = "plovixTopLevelClick";
// The navigate event of the main document covers script navigations, form submissions and
// link clicks; only events the engine dispatched count. Same-document ones load nothing, and
// downloads are not navigations. Without the API, link clicks are reported instead: links
// that navigate the main document itself, other targets being frames or new windows.
constexpr const char* click_script = R"js(
(function () {
  var report = window.webkit.messageHandlers.plovixTopLevelClick;
  if (typeof navigation === 'object' && navigation !== null) {
    navigation.addEventListener('navigate', function (event) {
      if (!event.isTrusted || event.destination.sameDocument || event.downloadRequest !== null)
        return;
      report.postMessage(event.destination.url);
    });
    return;
  }
  document.addEventListener('click', function (event) {
    var node = event.target;
    var link = node && node.closest ? node.closest('a[href]') : null;
    if (!link || link.hasAttribute('download') || typeof link.href !== 'string') return;
    var target = (link.getAttribute('target') || '').toLowerCase();
    if (target !== '' && target !== '_self' && target !== '_top' && target !== '_parent') return;
    report.postMessage(link.href);
  }, true);
})();
)js";

// Removes the Navigation API's names from the page's own world; the shell's world keeps them.
constexpr const char* hide_navigation_api_script = R"js(
(function () {
  ['navigation', 'Navigation', 'NavigateEvent', 'NavigationHistoryEntry', 'NavigationTransition',
   'NavigationDestination', 'NavigationCurrentEntryChangeEvent', 'NavigationActivation',
   'NavigationPrecommitController'].forEach(function (name) {
    try { delete window[name]; } catch (e) {}
  });
})();
)js";

// The navigate event above needs the engine's Navigation API, off by default in WebKitGTK.
void enable_navigation_api(WebKitSettings* settings) {
  g_autoptr(WebKitFeatureList) features = webkit_settings_get_all_features();
  for (gsize i = 0; i < webkit_feature_list_get_length(features); ++i) {
    WebKitFeature* feature = webkit_feature_list_get(features, i);
    if (std::string_view(webkit_feature_get_identifier(feature)) == "NavigationAPI") {
      webkit_settings_set_feature_enabled(settings, feature, TRUE);
    }
  }
}

void on_view_destroyed(GtkWidget*, gpointer data) {
  auto& window = *static_cast<ShellWindow*>(data);
  window.ops->forget_view();
  window.view = nullptr;
  window.window = nullptr;
}

Result<void> GtkApp::run() {
  if (!g_application_id_is_valid(context_.identifier.c_str())) {
    return make_error("\"" + context_.identifier + "\" is not a valid application identifier");
  }
  application_.reset(gtk_application_new(context_.identifier.c_str(), G_APPLICATION_NON_UNIQUE));
  if (!application_) return make_error("cannot create the GTK application");
  g_signal_connect(application_.get(), "activate", G_CALLBACK(on_activate), this);

  // The program reads no command line of its own.
  const int status = g_application_run(G_APPLICATION(application_.get()), 0, nullptr);
  if (restart_requested_) exec_or_die();
  std::fflush(nullptr);
  // Detached workers may still run: leave without static destructors.
  _exit(status);
}

void GtkApp::on_activate(GtkApplication*, gpointer data) { static_cast<GtkApp*>(data)->activate(); }

void GtkApp::activate() {
  if (activated_) return;
  activated_ = true;
  register_scheme();
  install_default_icon();

  std::vector<PluginCommands> commands;
  for (const auto& plugin : builder_.plugins) {
    if (const PluginCommands* own = plugin_commands(plugin)) commands.push_back(*own);
  }
  channel_ = std::make_unique<CommandChannel>(context_.permissions, *this, std::move(commands));

  for (const auto& config : context_.windows) {
    if (config.create) create_window(config);
  }

  if (builder_.setup) {
    auto done = builder_.setup(*this);
    if (!done) fatal("error while running the setup hook: " + done.error().text);
  }
}

void GtkApp::register_scheme() {
  WebKitWebContext* web_context = webkit_web_context_get_default();
  const std::string scheme(app_scheme);
  webkit_web_context_register_uri_scheme(web_context, scheme.c_str(), serve_scheme, this, nullptr);
  // Secure, and display-isolated so that no remote page can load, embed or fetch it.
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_display_isolated(security, scheme.c_str());
}

void GtkApp::serve_scheme(WebKitURISchemeRequest* request, gpointer data) {
  auto& app = *static_cast<GtkApp*>(data);
  const char* raw_path = webkit_uri_scheme_request_get_path(request);
  const std::string_view path = raw_path != nullptr && *raw_path != '\0' ? raw_path : "/";
  if (path.starts_with(invoke_path_prefix)) {
    app.channel_->handle_scheme_request(request);
    return;
  }
  for (const auto& key : assets::key_candidates(path)) {
    auto bytes = app.context_.assets.get(key);
    if (!bytes) continue;
    const std::string type(mime_type_for_path(key));
    finish_scheme_request(
        request, 200, nullptr,
        std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()),
        type.c_str());
    return;
  }
  GErrorPtr error(g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "no file for %.*s",
                              static_cast<int>(path.size()), path.data()));
  webkit_uri_scheme_request_finish_error(request, error.get());
}

// GTK 4 names window icons: the embedded PNG goes into a private hicolor tree on the icon
// theme's search path, under the application identifier.
void GtkApp::install_default_icon() {
  if (!context_.default_window_icon || context_.default_window_icon->png.empty()) return;
  const auto& icon = *context_.default_window_icon;
  const int size = icon.width > 0 ? icon.width : 32;
  GCharPtr base(g_build_filename(g_get_user_cache_dir(), context_.identifier.c_str(), "icons",
                                 nullptr));
  const std::string size_dir = std::to_string(size) + "x" + std::to_string(size);
  GCharPtr dir(g_build_filename(base.get(), "hicolor", size_dir.c_str(), "apps", nullptr));
  if (g_mkdir_with_parents(dir.get(), 0700) != 0) return;
  const std::string file_name = context_.identifier + ".png";
  GCharPtr file(g_build_filename(dir.get(), file_name.c_str(), nullptr));
  if (!g_file_set_contents(file.get(), reinterpret_cast<const gchar*>(icon.png.data()),
                           static_cast<gssize>(icon.png.size()), nullptr)) {
    return;
  }
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr) return;
  gtk_icon_theme_add_search_path(gtk_icon_theme_get_for_display(display), base.get());
  gtk_window_set_default_icon_name(context_.identifier.c_str());
}

std::vector<NavigationHook> GtkApp::navigation_hooks() const {
  std::vector<NavigationHook> hooks;
  for (const auto& plugin : builder_.plugins) {
    if (plugin.description.on_navigation) hooks.push_back(plugin.description.on_navigation);
  }
  return hooks;
}

void GtkApp::create_window(const config::WindowConfig& config) {
  auto window = std::make_unique<ShellWindow>();
  ShellWindow* shell_window = window.get();
  shell_window->app = this;
  shell_window->label = config.label;

  // GPU compositing (the engine's default) where there is a GPU. Without one it would run on
  // Mesa's software renderer, which costs start-up time and about 60 MiB per process for no
  // gain over the engine's own software painting.
  GObjectPtr<WebKitSettings> settings(webkit_settings_new());
  static const bool gpu = has_render_node();
  if (!gpu) {
    webkit_settings_set_hardware_acceleration_policy(settings.get(),
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  }
  webkit_settings_set_enable_javascript(settings.get(), !config.javascript_disabled);
  webkit_settings_set_enable_developer_extras(settings.get(), config.devtools.value_or(false));
  if (config.user_agent) webkit_settings_set_user_agent(settings.get(), config.user_agent->c_str());
  enable_navigation_api(settings.get());

  GObjectPtr<WebKitUserContentManager> content(webkit_user_content_manager_new());
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "settings", settings.get(),
                                            "user-content-manager", content.get(), nullptr));
  shell_window->view = view;
  shell_window->ops = std::make_shared<GtkWebview>(view, *this, main_thread_);
  shell_window->gate = std::make_unique<NavigationGate>(navigation_hooks());

  // Top-level navigations are reported before the engine asks about them, so those are
  // judged before anything is sent; a missed report only defers the judgement.
  if (webkit_user_content_manager_register_script_message_handler(content.get(), click_handler,
                                                                   shell_world)) {
    const std::string signal = std::string("script-message-received::") + click_handler;
    g_signal_connect(content.get(), signal.c_str(), G_CALLBACK(on_top_level_click), shell_window);
    add_document_start_script(content.get(), click_script, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                              shell_world);
  }
  // The Navigation API is switched on for the shell's own world only: pages keep seeing the
  // engine as it ships, without the experimental API.
  add_document_start_script(content.get(), hide_navigation_api_script,
                            WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES);

  // The page bridge first: the plug-ins' scripts may call commands through it.
  channel_->attach(view, config.label, content.get());
  for (const auto& plugin : builder_.plugins) {
    for (const auto& script : plugin.description.scripts) {
      add_document_start_script(content.get(), script.source.c_str(),
                                WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES);
    }
  }

  if (config.background_color) {
    GdkRGBA color;
    if (gdk_rgba_parse(&color, config.background_color->c_str())) {
      webkit_web_view_set_background_color(view, &color);
    }
  }

  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), shell_window);
  g_signal_connect(view, "create", G_CALLBACK(on_create), shell_window);
  g_signal_connect(view, "load-failed", G_CALLBACK(on_load_failed), shell_window);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), shell_window);
  g_signal_connect(view, "destroy", G_CALLBACK(on_view_destroyed), shell_window);

  auto* gtk_window = GTK_WINDOW(gtk_application_window_new(application_.get()));
  shell_window->window = gtk_window;
  gtk_window_set_title(gtk_window, config.title.c_str());
  gtk_window_set_default_size(gtk_window, static_cast<int>(config.width),
                              static_cast<int>(config.height));
  if (config.min_width || config.min_height) {
    gtk_widget_set_size_request(GTK_WIDGET(gtk_window),
                                config.min_width ? static_cast<int>(*config.min_width) : -1,
                                config.min_height ? static_cast<int>(*config.min_height) : -1);
  }
  gtk_window_set_resizable(gtk_window, config.resizable);
  gtk_window_set_decorated(gtk_window, config.decorations);
  gtk_window_set_deletable(gtk_window, config.closable);
  gtk_widget_set_focusable(GTK_WIDGET(gtk_window), config.focusable);
  gtk_window_set_child(gtk_window, GTK_WIDGET(view));
  if (config.maximized) gtk_window_maximize(gtk_window);
  if (config.fullscreen) gtk_window_fullscreen(gtk_window);

  shell_window->ops->set_load_observer([shell_window](const std::string& address) {
    shell_window->gate->expect_top_level(address);
  });

  windows_.push_back(std::move(window));
  // On the main thread this loads at once, announced to the gate like every load we issue.
  (void)shell_window->ops->navigate(config.url);

  if (config.visible) {
    if (config.focus) {
      gtk_window_present(gtk_window);
    } else {
      gtk_widget_set_visible(GTK_WIDGET(gtk_window), TRUE);
    }
  }
}

void GtkApp::exec_or_die() {
  std::fflush(nullptr);
  if (!self_) {
    print_diagnostic_line("cannot restart: " + self_.error().text);
  } else {
    print_diagnostic_line(exec_self(*self_).text);
  }
  _exit(1);
}

void GtkApp::restart() {
  if (main_thread_.is_current()) exec_or_die();
  MainThread::post([this] {
    restart_requested_ = true;
    g_application_quit(G_APPLICATION(application_.get()));
  });
  // This worker waits until the process is replaced.
  for (;;) pause();
}

}  // namespace

Result<void> run_app(AppBuilder builder, config::ApplicationContext context) {
  // Saved before anything can replace the program's file.
  auto self = save_self_exec();
  auto app = std::make_shared<GtkApp>(std::move(builder), std::move(context), std::move(self));
  // Kept alive to the end: the process leaves from inside run().
  static std::shared_ptr<GtkApp> running;
  running = app;
  return app->run();
}

}  // namespace plovix::shell
