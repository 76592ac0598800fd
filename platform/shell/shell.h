// Our window shell: application builder, plug-ins, setup hook, windows, web views.
//
// The system code sees only these types. The GTK/WebKit backend implements AppOps and
// WebviewOps; tests implement them with fakes that record every call.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/app_context.h"
#include "platform/common/result.h"
#include "platform/url/url.h"

namespace plovix::shell {

class AppOps;

enum class SameSite { strict, lax, none };

struct WebviewCookie {
  std::string name;
  std::string value;
  std::optional<std::string> domain;
  std::optional<std::string> path;
  std::optional<bool> secure;
  std::optional<bool> http_only;
  std::optional<SameSite> same_site;
  std::optional<std::int64_t> max_age_seconds;  // absent with no expiry: a session cookie
};

// A window's web view. Called on the main thread, operations run at once; called from a
// worker they are posted to the main loop, and read_url blocks the worker for the answer.
class WebviewOps {
 public:
  virtual ~WebviewOps() = default;
  virtual Result<void> navigate(const url::ParsedUrl& address) = 0;
  virtual Result<void> evaluate_script(std::string script) = 0;
  virtual Result<url::ParsedUrl> read_url() = 0;
  virtual Result<void> set_cookie(const WebviewCookie& cookie) = 0;
  virtual AppOps& app() = 0;
};

struct MainWindowHandle {
  std::string label;
  std::shared_ptr<WebviewOps> webview;
};

// Opens an address with the system's default handler.
class UrlOpener {
 public:
  virtual ~UrlOpener() = default;
  virtual Result<void> open_url_with_system(std::string_view address) = 0;
};

// The one-line text of an opener failure, for diagnostics.
std::string opener_error_text(const Error& error);

// Modal message dialogs with no owner window.
struct MessageDialogRequest {
  std::string title;
  std::string message;
  std::vector<std::string> buttons;  // the first accepts and is the default
};

class DialogService {
 public:
  virtual ~DialogService() = default;
  // Blocks a worker thread until answered; true only for the first button.
  virtual bool show_message_dialog_blocking(const MessageDialogRequest& request) = 0;
};

// The running application.
class AppOps : public std::enable_shared_from_this<AppOps> {
 public:
  virtual ~AppOps() = default;
  virtual std::optional<MainWindowHandle> window_by_label(std::string_view label) = 0;
  virtual const config::ApplicationContext& context() const = 0;
  virtual UrlOpener& url_opener() = 0;
  virtual DialogService& dialogs() = 0;
  [[noreturn]] virtual void restart() = 0;
};

// A copy of the running application's handle, valid for the life of the process.
using ApplicationHandle = std::shared_ptr<AppOps>;

std::optional<MainWindowHandle> get_window_by_label(AppOps& app, std::string_view label);
ApplicationHandle clone_app_handle(AppOps& app);
MainWindowHandle clone_window_handle(const MainWindowHandle& window);
Result<void> navigate_webview(WebviewOps& webview, const url::ParsedUrl& address);
Result<url::ParsedUrl> read_webview_url(WebviewOps& webview);
Result<void> evaluate_script(WebviewOps& webview, std::string script);
Result<void> set_webview_cookie(WebviewOps& webview, const WebviewCookie& cookie);

struct PageScript {
  std::string source;
  bool main_frame_only = true;
};

// Asked for every top-level navigation; false cancels it.
using NavigationHook = std::function<bool(WebviewOps& webview, const url::ParsedUrl& address)>;

struct PluginDescription {
  std::string name;
  std::vector<PageScript> scripts;
  NavigationHook on_navigation;  // empty: allows every address
};

struct Plugin {
  PluginDescription description;
  // The shell's own plug-ins also carry their command handlers; the backend fills them in.
  std::shared_ptr<void> backend_state;
};

using SetupHook = std::function<Result<void>(AppOps& app)>;

struct AppBuilder {
  std::vector<Plugin> plugins;
  SetupHook setup;
};

AppBuilder create_app_builder();
Plugin make_url_opener_plugin(bool open_links_on_click);
Result<Plugin> make_plugin(PluginDescription description);
Plugin make_message_dialog_plugin();
Plugin make_updater_plugin();
void add_plugin(AppBuilder& builder, Plugin plugin);
void set_setup_hook(AppBuilder& builder, SetupHook hook);

// Builds the application and runs the event loop on the calling thread; returns only when the
// application cannot be built, and ends the process with the loop's exit code otherwise.
Result<void> run_app(AppBuilder builder, config::ApplicationContext context);

}  // namespace plovix::shell
