// run_app: the GtkApplication's life cycle, from activation to the exit or a restart.
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <gtk/gtk.h>
#include <unistd.h>
#include <webkit/webkit.h>

#include "platform/common/diagnostics.h"
#include "platform/shell/channel.h"
#include "platform/shell/dialog.h"
#include "platform/shell/gobject_ptr.h"
#include "platform/shell/icon_cache.h"
#include "platform/shell/main_thread.h"
#include "platform/shell/opener.h"
#include "platform/shell/own_scheme.h"
#include "platform/shell/self_exec.h"
#include "platform/shell/shell.h"
#include "platform/shell/shell_window.h"
#include "platform/shell/window.h"
#include "platform/tasks/tasks.h"

namespace plovix::shell {

namespace {

// Before _exit or exec. Only the standard streams, never fflush(nullptr): that takes the lock
// of every open stream, and a worker blocked in a read on one (standard input) holds its lock
// for as long as the read waits.
void flush_standard_streams() {
  std::fflush(stdout);
  std::fflush(stderr);
}

class GtkApp final : public AppOps {
 public:
  GtkApp(AppBuilder builder, config::ApplicationContext context, Result<SelfExec> self)
      : builder_(std::move(builder)),
        context_(std::move(context)),
        self_(std::move(self)),
        opener_(make_system_url_opener()),
        dialogs_(make_gtk_dialog_service([this](std::string_view label) -> GtkWindow* {
          for (const auto& window : windows_) {
            if (window->label == label) return window->window;
          }
          return nullptr;
        })) {}

  Result<void> run();

  // The window list is main-thread state: a worker asks the main thread.
  std::optional<MainWindowHandle> window_by_label(std::string_view label) override {
    return main_thread_.call_blocking<std::optional<MainWindowHandle>>(
        [this, wanted = std::string(label)]() -> std::optional<MainWindowHandle> {
          for (const auto& window : windows_) {
            if (window->label == wanted && window->view != nullptr) {
              return MainWindowHandle{window->label, window->ops};
            }
          }
          return std::nullopt;
        });
  }
  // Never changed after construction: safe to read from any thread.
  const config::ApplicationContext& context() const override { return context_; }
  UrlOpener& url_opener() override { return *opener_; }
  DialogService& dialogs() override { return *dialogs_; }
  [[noreturn]] void restart() override;

 private:
  static void on_activate(GtkApplication* application, gpointer data);
  static void serve_scheme(WebKitURISchemeRequest* request, gpointer data);
  void activate();
  void create_window(const config::WindowConfig& config);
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
  flush_standard_streams();
  // Detached workers may still run: leave without static destructors.
  _exit(status);
}

void GtkApp::on_activate(GtkApplication*, gpointer data) { static_cast<GtkApp*>(data)->activate(); }

void GtkApp::activate() {
  if (activated_) return;
  activated_ = true;
  register_own_scheme(serve_scheme, this);
  install_default_window_icon(context_);

  std::vector<PluginCommands> commands;
  for (const auto& plugin : builder_.plugins) {
    if (const PluginCommands* own = plugin_commands(plugin)) commands.push_back(*own);
  }
  // The program's one run time, made at its first use; the setup hook's tasks run on it too.
  channel_ = std::make_unique<CommandChannel>(context_.permissions, *this, std::move(commands),
                                              tasks::shared_runtime());

  for (const auto& config : context_.windows) {
    if (config.create) create_window(config);
  }

  if (builder_.setup) {
    auto done = builder_.setup(*this);
    if (!done) fatal("error while running the setup hook: " + done.error().text);
  }
}

void GtkApp::serve_scheme(WebKitURISchemeRequest* request, gpointer data) {
  auto& app = *static_cast<GtkApp*>(data);
  serve_own_scheme_request(request, app.context_.assets, *app.channel_);
}

void GtkApp::create_window(const config::WindowConfig& config) {
  WindowServices services{application_.get(), *this, main_thread_, *channel_, builder_.plugins};
  auto window = create_shell_window(services, config);
  ShellWindow& shell_window = *window;
  windows_.push_back(std::move(window));
  start_shell_window(shell_window, config);
}

void GtkApp::exec_or_die() {
  flush_standard_streams();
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
