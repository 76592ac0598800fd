// Our window shell: application builder, plug-ins, setup hook, windows, web views.
//
// The system code sees only these types. The GTK/WebKit backend implements AppOps and
// WebviewOps; tests implement them with fakes that record every call. This header and the
// functions defined beside it (plovix_shell_api) need no GUI library; run_app and the shell's
// own plug-ins below come with the backend (plovix_shell_gtk).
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

// The shell's own scheme; its pages are the local pages.
inline constexpr std::string_view app_scheme = "plovix";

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

// Threads. The shell's own callbacks (plug-in hooks, the setup hook, command handlers that do
// not block) run on the main thread, which runs the event loop. Every operation of WebviewOps,
// AppOps, UrlOpener and DialogService may be called from the main thread or from a worker
// (the task run time's threads), with the differences said at each one. None of them may be
// called from a worker that the main thread is waiting for.

// Where an evaluated script runs. In the page's own world the page's scripts can replace
// anything the script calls (the document.cookie setter, XMLHttpRequest, JSON) and see what it
// passes. An isolated world of the shell's own shares the page's document and address but
// none of its scripts' objects.
enum class ScriptWorld { page, isolated };

// A window's web view. Called on the main thread, operations run at once.
class WebviewOps {
 public:
  virtual ~WebviewOps() = default;
  // From a worker: posted to the main loop, not awaited; success means it was handed over.
  // A view already destroyed gives an error; one destroyed after the handing over drops it.
  virtual Result<void> navigate(const url::ParsedUrl& address) = 0;
  // Like navigate, in the page's own world. The script's own result and exceptions are not
  // reported.
  virtual Result<void> evaluate_script(std::string script) = 0;
  // Like evaluate_script, in `world`. A web view without worlds of its own (this default)
  // refuses the isolated one rather than run the script where the page sees it.
  virtual Result<void> evaluate_script_in_world(std::string script, ScriptWorld world);
  // From a worker: blocks until the main thread has answered.
  virtual Result<url::ParsedUrl> read_url() = 0;
  // On the main thread: handed to the cookie store at once; the store's own refusal comes
  // after the answer and is only written as a diagnostic line. From a worker: blocks until the
  // store has answered, and a refusal is the error.
  virtual Result<void> set_cookie(const WebviewCookie& cookie) = 0;
  // Any thread.
  virtual AppOps& app() = 0;
};

struct MainWindowHandle {
  std::string label;
  std::shared_ptr<WebviewOps> webview;
};

// Opens an address with the system's default handler; from a worker, blocks until the main
// thread has handed it over.
class UrlOpener {
 public:
  virtual ~UrlOpener() = default;
  virtual Result<void> open_url_with_system(std::string_view address) = 0;
};

// The one-line text of an opener failure, for diagnostics.
std::string opener_error_text(const Error& error);

// A message dialog. Without an owner it belongs to no window and leaves every window usable;
// with one it is modal to that window.
struct MessageDialogRequest {
  std::string title;
  std::string message;
  std::vector<std::string> buttons;  // the first accepts and is the default
  std::optional<std::string> owner_window{};  // the owner's window label
};

class DialogService {
 public:
  virtual ~DialogService() = default;
  // From a worker: shown by the main loop, and blocks the worker until answered; true only for
  // the first button. On the main thread it would stop the loop it needs: it shows nothing,
  // writes a diagnostic line and answers false. So does a request whose owner has no window.
  virtual bool show_message_dialog_blocking(const MessageDialogRequest& request) = 0;
};

// The running application.
class AppOps : public std::enable_shared_from_this<AppOps> {
 public:
  virtual ~AppOps() = default;
  // From a worker: blocks until the main thread has answered.
  virtual std::optional<MainWindowHandle> window_by_label(std::string_view label) = 0;
  // Any thread: the record does not change once the application runs.
  virtual const config::ApplicationContext& context() const = 0;
  // Any thread; see UrlOpener and DialogService for their calls.
  virtual UrlOpener& url_opener() = 0;
  virtual DialogService& dialogs() = 0;
  // On the main thread: replaces the process at once. From a worker: asks the main loop to
  // end and replace the process, and blocks the worker until then.
  [[noreturn]] virtual void restart() = 0;
};

// A copy of the running application's handle, valid for the life of the process.
using ApplicationHandle = std::shared_ptr<AppOps>;

std::optional<MainWindowHandle> get_window_by_label(AppOps& app, std::string_view label);
ApplicationHandle clone_app_handle(AppOps& app);
MainWindowHandle clone_window_handle(const MainWindowHandle& window);
Result<void> navigate_webview(WebviewOps& webview, const url::ParsedUrl& address);
Result<url::ParsedUrl> read_webview_url(WebviewOps& webview);
Result<void> evaluate_script(WebviewOps& webview, std::string script,
                             ScriptWorld world = ScriptWorld::page);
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
Result<Plugin> make_plugin(PluginDescription description);
void add_plugin(AppBuilder& builder, Plugin plugin);
void set_setup_hook(AppBuilder& builder, SetupHook hook);

// The shell's own plug-ins, with their command handlers; from the backend.
Plugin make_url_opener_plugin(bool open_links_on_click);
Plugin make_message_dialog_plugin();
Plugin make_updater_plugin();

// From the backend. Builds the application and runs the event loop on the calling thread; returns only when the
// application cannot be built, and ends the process with the loop's exit code otherwise.
Result<void> run_app(AppBuilder builder, config::ApplicationContext context);

}  // namespace plovix::shell
