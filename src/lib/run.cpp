/*
 * Wires the program together. assemble_app_builder registers the plug-ins and the setup hook. run
 * builds the configuration on its own large-stack thread, waits for it, then passes the builder
 * and the configuration to the window shell. Every failure path ends in fatal, so run never
 * returns normally.
 */
#include "src/lib/run.h"

#include <optional>
#include <string>
#include <utility>

#include "platform/common/diagnostics.h"
#include "src/lib/named_thread.h"
#include "src/lib/navigation.h"
#include "src/lib/setup.h"

namespace plovix {

shell::AppBuilder assemble_app_builder() {
  shell::AppBuilder builder = shell::create_app_builder();
  shell::add_plugin(builder, shell::make_url_opener_plugin(true));

  // The cookie script runs only in the main frame, with the client identifier already filled in.
  shell::PluginDescription navigation{
      .name = std::string(navigation_plugin_name),
      .scripts = {shell::PageScript{.source = format_client_cookie_script(client_identifier),
                                    .main_frame_only = true}},
      .on_navigation = allow_navigation,
  };
  auto plugin = shell::make_plugin(std::move(navigation));
  // A plug-in that cannot be made ends the process rather than letting the app run without the
  // navigation policy.
  if (!plugin) fatal("unable to make the plovix-navigation plug-in: " + plugin.error().text);
  shell::add_plugin(builder, std::move(*plugin));

  shell::add_plugin(builder, shell::make_message_dialog_plugin());
  shell::add_plugin(builder, shell::make_updater_plugin());
  shell::set_setup_hook(builder, [](shell::AppOps& app) { return setup_app(app); });
  return builder;
}

config::ApplicationContext generated_context_thread_body(assets::EmbeddedAssetTable assets) {
  return config::build_generated_context(std::move(assets));
}

void run() {
  shell::AppBuilder builder = assemble_app_builder();
  assets::EmbeddedAssetTable assets = assets::embedded_asset_table();

  // The build's failures end the process from this thread, so after the join the context is
  // always there.
  std::optional<config::ApplicationContext> context;
  auto thread = spawn_named_thread(
      std::string(configuration_thread_name), configuration_thread_stack_size,
      [&context, assets = std::move(assets)]() mutable {
        context.emplace(generated_context_thread_body(std::move(assets)));
      });
  // 8'388'608 bytes is 8 × 1024 × 1024, the 8 MiB named in the message.
  if (!thread) fatal("unable to create thread with 8MiB stack: " + thread.error().text);
  thread->join();
  if (!context) fatal("the configuration thread ended without a configuration");

  // run_app ends the process itself once the event loop has run; coming back is a failure.
  auto ran = shell::run_app(std::move(builder), std::move(*context));
  // Reached on both outcomes: a success result still means the shell came back, so it is reported
  // as a failure too.
  fatal("an error occurred while running the application: " +
        (ran ? std::string("the window shell returned") : ran.error().text));
}

}  // namespace plovix
