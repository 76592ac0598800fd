#include "platform/shell/window.h"

#include <string>
#include <string_view>

#include "platform/common/diagnostics.h"
#include "platform/shell/gobject_ptr.h"
#include "platform/shell/page_scripts/page_scripts.h"
#include "platform/shell/plugin_scripts.h"
#include "platform/shell/policy_handlers.h"
#include "platform/shell/render_node.h"
#include "platform/shell/webkit_helpers.h"

namespace plovix::shell {

namespace {

// The shell's navigation reports need the engine's Navigation API, off by default in WebKitGTK.
void enable_navigation_api(WebKitSettings* settings) {
  g_autoptr(WebKitFeatureList) features = webkit_settings_get_all_features();
  for (gsize i = 0; i < webkit_feature_list_get_length(features); ++i) {
    WebKitFeature* feature = webkit_feature_list_get(features, i);
    if (std::string_view(webkit_feature_get_identifier(feature)) == "NavigationAPI") {
      webkit_settings_set_feature_enabled(settings, feature, TRUE);
    }
  }
}

GObjectPtr<WebKitSettings> view_settings(const config::WindowConfig& config) {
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
  return settings;
}

std::vector<NavigationHook> navigation_hooks(const std::vector<Plugin>& plugins) {
  std::vector<NavigationHook> hooks;
  for (const auto& plugin : plugins) {
    if (plugin.description.on_navigation) hooks.push_back(plugin.description.on_navigation);
  }
  return hooks;
}

GtkWindow* make_gtk_window(GtkApplication* application, const config::WindowConfig& config,
                           WebKitWebView* view) {
  auto* gtk_window = GTK_WINDOW(gtk_application_window_new(application));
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
  return gtk_window;
}

}  // namespace

std::unique_ptr<ShellWindow> create_shell_window(const WindowServices& services,
                                                 const config::WindowConfig& config) {
  auto window = std::make_unique<ShellWindow>();
  window->label = config.label;

  auto settings = view_settings(config);
  GObjectPtr<WebKitUserContentManager> content(webkit_user_content_manager_new());
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "settings", settings.get(),
                                            "user-content-manager", content.get(), nullptr));
  window->view = view;
  window->ops = std::make_shared<GtkWebview>(view, services.app, services.main_thread);
  window->gate = std::make_unique<NavigationGate>(navigation_hooks(services.plugins));

  report_top_level_navigations(content.get(), *window);
  // The Navigation API is switched on for the shell's own world only: pages keep seeing the
  // engine as it ships, without the experimental API.
  add_document_start_script(content.get(), page_scripts::hide_navigation_api().c_str(),
                            WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES);

  // The page bridge first: the plug-ins' scripts may call commands through it.
  services.channel.attach(view, config.label, content.get());
  install_plugin_scripts(content.get(), services.plugins);

  if (config.background_color) {
    GdkRGBA color;
    if (gdk_rgba_parse(&color, config.background_color->c_str())) {
      webkit_web_view_set_background_color(view, &color);
    }
  }

  connect_policy_handlers(*window);
  window->window = make_gtk_window(services.application, config, view);

  ShellWindow* shell_window = window.get();
  window->ops->set_load_observer([shell_window](const std::string& address) {
    shell_window->gate->expect_top_level(address);
  });
  return window;
}

void start_shell_window(ShellWindow& window, const config::WindowConfig& config) {
  // On the main thread this loads at once. Nobody waits for the first load: a failure to
  // start it is written down; how the load itself ends is the gate's and the engine's affair.
  if (auto started = window.ops->navigate(config.url); !started) {
    print_diagnostic_line("plovix-shell: the window \"" + window.label +
                          "\" cannot load its first page: " + started.error().text);
  }

  if (config.visible) {
    if (config.focus) {
      gtk_window_present(window.window);
    } else {
      gtk_widget_set_visible(GTK_WIDGET(window.window), TRUE);
    }
  }
}

}  // namespace plovix::shell
