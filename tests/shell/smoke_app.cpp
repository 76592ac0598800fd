// A small program on the real shell: one window on the test's local page, one plug-in that
// marks documents at their start and refuses addresses whose path holds "refused".
//
// Standard output: "hook ADDRESS" for every address put to the hook, and the setup hook's and
// commands' reports. Standard input: commands run from a worker thread, one a line:
//   eval SCRIPT        runs SCRIPT in the main document (as a user gesture)
//   navigate ADDRESS   loads ADDRESS, then reports the address the view reads back
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

#include "platform/assets/assets.h"
#include "platform/assets/window_icon.h"
#include "platform/shell/shell.h"

using namespace plovix;

namespace {

void say(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

// One line of standard input, read through stdio: the worker holds the stream's lock while it
// waits, and the test closes the window with the stream still open, so the shell's way out must
// not take that lock.
bool read_line(std::string& line) {
  char* buffer = nullptr;
  std::size_t size = 0;
  ssize_t got = 0;
  do {
    errno = 0;
    clearerr(stdin);
    got = getline(&buffer, &size, stdin);
  } while (got < 0 && errno == EINTR);
  if (got > 0) line.assign(buffer, buffer[got - 1] == '\n' ? got - 1 : got);
  std::free(buffer);
  return got > 0;
}

// Calls from a worker, the way the program's own tasks use the shell.
void run_commands(std::shared_ptr<shell::WebviewOps> webview) {
  std::string line;
  while (read_line(line)) {
    if (line.starts_with("eval ")) {
      auto done = shell::evaluate_script(*webview, line.substr(5));
      if (!done) say("eval error " + done.error().text);
    } else if (line.starts_with("navigate ")) {
      auto address = url::parse_url(line.substr(9));
      if (!address) {
        say("navigate error " + address.error().text);
        continue;
      }
      auto done = shell::navigate_webview(*webview, *address);
      if (!done) say("navigate error " + done.error().text);
      auto now = shell::read_webview_url(*webview);
      say("url " + (now ? std::string(now->href()) : "error " + now.error().text));
    } else {
      say("unknown command " + line);
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  const std::string base = argv[1];

  config::WindowConfig window;
  window.label = "main";
  window.url = url::parse_url(base + "/index.html").value();
  window.title = "plovix-shell-smoke";
  window.width = 640;
  window.height = 480;
  window.min_width = 320;
  window.min_height = 240;
  config::ApplicationContext context{
      .product_name = "Smoke",
      .version = "0.0.1",
      .identifier = "com.plovix.ShellSmoke",
      .windows = {std::move(window)},
      .content_security_policy = {},
      .frontend_dist = {},
      .bundle_icons = {},
      .plugin_settings = {},
      .assets = assets::embedded_asset_table(),
      .default_window_icon = std::nullopt,
      .package_info = {},
      .permissions = acl::PermissionAuthority({}, {}),
  };

  if (auto icon = assets::load_default_window_icon()) {
    context.default_window_icon =
        config::IconImage{{icon->png.begin(), icon->png.end()}, icon->width, icon->height};
  }

  auto builder = shell::create_app_builder();
  shell::PluginDescription description;
  description.name = "smoke";
  // On the own scheme's page the script reports the served document back to the test server;
  // in a frame it tells the parent.
  description.scripts.push_back(
      {"window.__smokeInit = 'ran';"
       "if (location.protocol === 'plovix:' && window !== window.top)"
       "  parent.postMessage('embedded', '*');"
       "else if (location.protocol === 'plovix:')"
       "  addEventListener('DOMContentLoaded', () => { location.href = '" + base +
           "/beacon?doc=local&title=' + encodeURIComponent(document.title); });",
       true});
  description.on_navigation = [](shell::WebviewOps&, const url::ParsedUrl& address) {
    say("hook " + std::string(address.href()));
    return address.path().find("refused") == std::string_view::npos;
  };
  auto plugin = shell::make_plugin(std::move(description));
  if (!plugin) return 2;
  shell::add_plugin(builder, std::move(*plugin));
  // Like the program's own setup: a cookie, then at once a navigation that must carry it.
  shell::set_setup_hook(builder, [base](shell::AppOps& app) -> Result<void> {
    auto window = shell::get_window_by_label(app, "main");
    say(window ? "setup with main" : "setup without main");
    if (!window) return {};
    shell::WebviewCookie cookie;
    cookie.name = "smoke_session";
    cookie.value = "s1";
    cookie.domain = "127.0.0.1";
    auto stored = shell::set_webview_cookie(*window->webview, cookie);
    if (!stored) say("cookie error " + stored.error().text);
    (void)shell::navigate_webview(*window->webview,
                                  url::parse_url(base + "/index.html?from=setup").value());
    std::thread(run_commands, window->webview).detach();
    return {};
  });

  auto failed = shell::run_app(std::move(builder), std::move(context));
  say("run_app returned: " + (failed ? std::string("success") : failed.error().text));
  return 3;
}
