// A small program on the real shell: one window on the test's local page, one plug-in that
// marks documents at their start and refuses addresses whose path holds "refused".
#include <chrono>
#include <cstdio>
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
  // On the own scheme's page the script reports the served document back to the test server.
  description.scripts.push_back(
      {"window.__smokeInit = 'ran';"
       "if (location.protocol === 'plovix:')"
       "  addEventListener('DOMContentLoaded', () => { location.href = '" + base +
           "/beacon?doc=' + (window === window.top ? 'local' : 'embedded') +"
           "'&title=' + encodeURIComponent(document.title); });",
       true});
  description.on_navigation = [base](shell::WebviewOps& view, const url::ParsedUrl& address) {
    say("hook " + std::string(address.href()));
    if (address.query() == "from=setup") {
      // Native scripts count as user gestures: open a link in a new window, then window.open.
      auto webview = view.app().window_by_label("main")->webview;
      std::thread([webview] {
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        (void)shell::evaluate_script(*webview, "document.getElementById('blank').click();");
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        (void)shell::evaluate_script(*webview, "window.open('/refused-open.html');");
      }).detach();
    }
    if (address.path().find("refused") == std::string_view::npos) return true;
    if (address.path() != "/refused.html") return false;
    // After the last refusal a worker takes the view to the own scheme.
    auto webview = view.app().window_by_label("main")->webview;
    std::thread([webview, base] {
      std::this_thread::sleep_for(std::chrono::milliseconds(1500));
      (void)shell::navigate_webview(*webview, url::parse_url("plovix://localhost/").value());
      auto now = shell::read_webview_url(*webview);
      say("url " + (now ? std::string(now->href()) : "error " + now.error().text));
    }).detach();
    return false;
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
    return {};
  });

  auto failed = shell::run_app(std::move(builder), std::move(context));
  say("run_app returned: " + (failed ? std::string("success") : failed.error().text));
  return 3;
}
