// The URL-opener plug-in: the system's default handler through GIO, and the link-click script.
#include "platform/shell/opener.h"

#include <gio/gio.h>

#include <utility>

#include "platform/shell/channel.h"
#include "platform/shell/gobject_ptr.h"
#include "platform/shell/main_thread.h"
#include "platform/shell/page_scripts/page_scripts.h"

namespace plovix::shell {

namespace {

class SystemUrlOpener final : public UrlOpener {
 public:
  // Hands the address as one argument to GIO: no shell and no command line is built from it.
  // GIO's launch goes through the main thread, where the opener was made.
  Result<void> open_url_with_system(std::string_view address) override {
    std::string text(address);
    if (text.find('\0') != std::string::npos) return make_error("the address contains a NUL byte");
    return main_thread_.call_blocking<Result<void>>([&text]() -> Result<void> {
      GError* raw_error = nullptr;
      if (!g_app_info_launch_default_for_uri(text.c_str(), nullptr, &raw_error)) {
        GErrorPtr error(raw_error);
        return make_error(opener_error_text(
            Error{error ? error->message : "the address could not be opened"}));
      }
      return {};
    });
  }

 private:
  MainThread main_thread_;
};

Result<nlohmann::json> open_url_command(const CommandCall& call) {
  if (!call.args.is_object()) return make_error("open_url needs an object argument");
  auto url = call.args.find("url");
  if (url == call.args.end() || !url->is_string())
    return make_error("open_url needs a \"url\" text");
  // Naming the program to open it with would let a page start any program.
  if (auto with = call.args.find("with"); with != call.args.end() && !with->is_null())
    return make_error("open_url does not open addresses with a named program");
  const auto& address = url->get_ref<const std::string&>();
  if (auto allowed = check_openable_address(address); !allowed)
    return tl::unexpected(allowed.error());
  if (auto opened = call.app.url_opener().open_url_with_system(address); !opened)
    return tl::unexpected(opened.error());
  return nullptr;
}

}  // namespace

std::unique_ptr<UrlOpener> make_system_url_opener() { return std::make_unique<SystemUrlOpener>(); }

Plugin make_url_opener_plugin(bool open_links_on_click) {
  Plugin plugin;
  plugin.description.name = "opener";
  if (open_links_on_click) {
    plugin.description.scripts.push_back(PageScript{page_scripts::link_opener(), true});
  }
  PluginCommands commands{"opener", {}, {}};
  commands.handlers["open_url"] = open_url_command;
  plugin.backend_state = make_plugin_commands_state(std::move(commands));
  return plugin;
}

}  // namespace plovix::shell
