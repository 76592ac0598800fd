// A stand-in for the installed client, without a window: it runs one first check (install
// without asking) with the real updater, log and restart, then ends.
//
//   update_probe VERSION     (installed in the folder under test; the key comes from
//                             PLOVIX_PROBE_PUBKEY, the feed host from PLOVIX_PROBE_FEED)
#include <fcntl.h>

#include <cstdlib>
#include <future>
#include <string>

#include "platform/common/diagnostics.h"
#include "platform/shell/self_exec.h"
#include "platform/tasks/tasks.h"
#include "src/updater/update_task.h"

namespace {

using namespace plovix;

class NoOpener final : public shell::UrlOpener {
 public:
  Result<void> open_url_with_system(std::string_view) override { return make_error("no opener"); }
};

class NoDialogs final : public shell::DialogService {
 public:
  bool show_message_dialog_blocking(const shell::MessageDialogRequest&) override { return false; }
};

class ProbeApp final : public shell::AppOps {
 public:
  ProbeApp(config::ApplicationContext context, shell::SelfExec self)
      : context_(std::move(context)), self_(std::move(self)) {}
  std::optional<shell::MainWindowHandle> window_by_label(std::string_view) override { return {}; }
  const config::ApplicationContext& context() const override { return context_; }
  shell::UrlOpener& url_opener() override { return opener_; }
  shell::DialogService& dialogs() override { return dialogs_; }
  [[noreturn]] void restart() override {
    print_diagnostic_line(shell::exec_self(self_).text);
    std::_Exit(1);
  }

 private:
  config::ApplicationContext context_;
  shell::SelfExec self_;
  NoOpener opener_;
  NoDialogs dialogs_;
};

tasks::Task one_check(shell::AppOps& app, std::promise<void>& done) {
  const auto ops = production_update_ops(tasks::BlockingLane(tasks::shared_runtime()));
  co_await check_for_update(app, true, ops);
  done.set_value();
}

}  // namespace

int main(int argc, char** argv) {
  const char* pubkey = std::getenv("PLOVIX_PROBE_PUBKEY");
  const char* feed = std::getenv("PLOVIX_PROBE_FEED");
  if (argc != 2 || pubkey == nullptr || feed == nullptr) {
    std::fprintf(stderr, "usage: PLOVIX_PROBE_PUBKEY=... PLOVIX_PROBE_FEED=host update_probe VERSION\n");
    return 2;
  }
  // An inheritable descriptor, as libraries of a real client may leave: the restart must
  // not hand it to the new program.
  (void)open("/dev/null", O_RDONLY);
  (void)updater::installed_program_path();
  auto self = shell::save_self_exec();
  if (!self) fatal(self.error().text);
  auto version = semver::parse_version(argv[1]);
  if (!version) fatal(version.error().text);

  config::ApplicationContext context;
  context.product_name = "Plovix";
  context.package_info.name = "Plovix";
  context.package_info.version = *version;
  context.plugin_settings["updater"] = {
      {"endpoints", {"https://" + std::string(feed) + "/files/{{target}}-{{arch}}.json"}},
      {"pubkey", pubkey},
      {"windows", {{"installMode", "passive"}}}};
  auto app = std::make_shared<ProbeApp>(std::move(context), std::move(*self));

  std::promise<void> done;
  tasks::spawn_detached_task(one_check(*app, done));
  done.get_future().wait();
  std::fflush(nullptr);
  std::_Exit(0);
}
