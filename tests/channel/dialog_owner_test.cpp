// Message dialogs beside a real window and web view, with real clicks: the update question
// belongs to no window and leaves the page usable; a page's own dialog is modal to its window.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "config/app_context.h"
#include "platform/shell/dialog.h"
#include "src/updater/update_task.h"
#include "tests/channel/fake_app.h"
#include "tests/channel/webview_harness.h"
#include "tests/channel/x_input.h"

namespace plovix::shell {
namespace {

using testing::toplevel_titled;

// Shows in its title every mouse button pressed in it so far, in order ("pressed 0,1"), and
// the answer of its last confirm.
constexpr const char* press_page = R"html(<!doctype html><html>
<body style="margin: 0; height: 100vh"><script>
const pressed = [];
document.addEventListener("mousedown", (e) => {
  pressed.push(e.button);
  document.title = "pressed " + pressed.join(",");
});
window.ask = () => confirm("Delete it?").then((yes) => { document.title = "answer " + yes; });
</script></body></html>)html";

// Every title the view shows, in order.
class TitleLog {
 public:
  explicit TitleLog(WebKitWebView* view) : view_(view) {
    handler_ = g_signal_connect(view, "notify::title",
                                G_CALLBACK(+[](WebKitWebView* v, GParamSpec*, gpointer self) {
                                  const char* title = webkit_web_view_get_title(v);
                                  static_cast<TitleLog*>(self)->titles.emplace_back(
                                      title != nullptr ? title : "");
                                }),
                                this);
  }
  ~TitleLog() { g_signal_handler_disconnect(view_, handler_); }
  TitleLog(const TitleLog&) = delete;
  TitleLog& operator=(const TitleLog&) = delete;

  bool wait_for(const std::string& title) {
    return testing::spin_until([&] { return !titles.empty() && titles.back() == title; });
  }
  std::vector<std::string> titles;

 private:
  WebKitWebView* view_;
  gulong handler_ = 0;
};

// An application whose dialogs are the GTK service; its one window, "main", is the harness's.
class DialogApp final : public AppOps {
 public:
  DialogApp() {
    ctx.product_name = "Plovix dialog owner test";
    ctx.package_info.name = "Plovix";
    ctx.package_info.version = config::parse_package_version("1.1.5");
  }
  std::optional<MainWindowHandle> window_by_label(std::string_view) override { return {}; }
  const config::ApplicationContext& context() const override { return ctx; }
  UrlOpener& url_opener() override { return opener; }
  DialogService& dialogs() override { return *service; }
  [[noreturn]] void restart() override { std::abort(); }

  config::ApplicationContext ctx;
  testing::RecordingOpener opener;
  GtkWindow* main_window = nullptr;
  std::vector<std::string> looked_up;  // main thread only
  std::unique_ptr<DialogService> service =
      make_gtk_dialog_service([this](std::string_view label) -> GtkWindow* {
        looked_up.emplace_back(label);
        return label == "main" ? main_window : nullptr;
      });
};

acl::ResolvedGrants message_granted_to_local_pages() {
  acl::CommandGrant grant;
  grant.caller_context.local = true;
  grant.window_patterns.push_back(*acl::compile_label_pattern("main"));
  acl::ResolvedGrants grants;
  grants.allowed_commands["plugin:dialog|message"] = {grant};
  return grants;
}

std::vector<PluginCommands> message_commands() {
  return {*plugin_commands(make_message_dialog_plugin())};
}

// What one update check did: its log lines, and whether it has ended.
struct CheckRecord {
  std::mutex mutex;
  std::vector<std::string> lines;
  bool download_asked = false;
  bool ended = false;

  std::vector<std::string> log() {
    std::lock_guard lock(mutex);
    return lines;
  }
  bool has_ended() {
    std::lock_guard lock(mutex);
    return ended;
  }
  bool downloaded() {
    std::lock_guard lock(mutex);
    return download_asked;
  }
};

// The real check against a feed that announces 9.9.9 and an installer that fails, so that the
// log shows which way the question was answered.
UpdateOps announcing_update_ops(std::shared_ptr<CheckRecord> record) {
  UpdateOps ops;
  ops.read_env_text = [](const char*) { return std::optional<std::string>(); };
  ops.new_updater_builder = [](AppOps&) { return updater::UpdaterBuilder{}; };
  ops.set_update_endpoints = [](updater::UpdaterBuilder&,
                                const std::vector<url::ParsedUrl>&) -> Result<void> { return {}; };
  ops.build_updater = [](updater::UpdaterBuilder) -> Result<updater::Updater> {
    return updater::Updater{};
  };
  ops.query_update = [](const updater::Updater&) {
    using Answer = Result<std::optional<updater::AvailableUpdate>>;
    return tasks::Completion<Answer>{[](std::function<void(Answer)> done) {
                                       updater::AvailableUpdate update;
                                       update.version = "9.9.9";
                                       done(std::optional(update));
                                     },
                                     {}};
  };
  ops.updater_error_text = [](const Error& error) { return error.text; };
  ops.download_and_install_update = [record](const updater::AvailableUpdate&,
                                             updater::DownloadProgress, updater::DownloadFinished) {
    {
      std::lock_guard lock(record->mutex);
      record->download_asked = true;
    }
    return tasks::Completion<Result<void>>{
        [](std::function<void(Result<void>)> done) { done(make_error("no installer here")); }, {}};
  };
  ops.append_updater_log = [record](std::string_view line) {
    {
      std::lock_guard lock(record->mutex);
      record->lines.emplace_back(line);
    }
    g_main_context_wakeup(nullptr);
  };
  return ops;
}

tasks::Task periodic_check(AppOps& app, UpdateOps ops, std::shared_ptr<CheckRecord> record) {
  co_await check_for_update(app, false, ops);
  {
    std::lock_guard lock(record->mutex);
    record->ended = true;
  }
  g_main_context_wakeup(nullptr);
}

class DialogOwners : public ::testing::Test {
 protected:
  DialogOwners()
      : authority_(acl::Catalogue{}, message_granted_to_local_pages()),
        channel_(authority_, app_, message_commands(), tasks::shared_runtime()),
        harness_(channel_, {make_message_dialog_plugin()}),
        titles_(harness_.view()) {
    app_.main_window = main_window();
  }

  // A dialog left open by a failed check is closed, so that its worker ends.
  ~DialogOwners() override {
    for (const std::string& title : {std::string("Update available"), app_.ctx.product_name}) {
      if (GtkWindow* left = toplevel_titled(title)) gtk_window_close(left);
    }
    if (record_) testing::spin_until([this] { return record_->has_ended(); });
  }

  GtkWindow* main_window() {
    return GTK_WINDOW(gtk_widget_get_root(GTK_WIDGET(harness_.view())));
  }

  void start_periodic_check() {
    record_ = std::make_shared<CheckRecord>();
    tasks::spawn_detached_task(periodic_check(app_, announcing_update_ops(record_), record_));
  }

  // The dialog titled `title` once it is in front and holds the keyboard focus, or null.
  GtkWindow* wait_for_dialog(const std::string& title) {
    GtkWindow* dialog = nullptr;
    if (!testing::spin_until([&] { return (dialog = toplevel_titled(title)) != nullptr; }))
      return nullptr;
    return testing::wait_until_active(dialog) ? dialog : nullptr;
  }

  // A point of the page that `dialog` does not cover.
  std::optional<std::pair<int, int>> page_point_beside(GtkWindow* dialog) {
    auto page = testing::screen_rect(GTK_WIDGET(harness_.view()));
    auto cover = testing::screen_rect(GTK_WIDGET(dialog));
    if (!page || !cover) return std::nullopt;
    return testing::point_clear_of(*page, *cover);
  }

  DialogApp app_;
  acl::PermissionAuthority authority_;
  CommandChannel channel_;
  testing::WebviewHarness harness_;
  TitleLog titles_;
  std::shared_ptr<CheckRecord> record_;
};

TEST_F(DialogOwners, TheUpdateQuestionLeavesThePageUsableAndItsFirstButtonConsents) {
  ASSERT_TRUE(harness_.load_local("/press.html", press_page));
  start_periodic_check();
  CheckRecord& record = *record_;

  GtkWindow* dialog = wait_for_dialog("Update available");
  ASSERT_NE(dialog, nullptr) << "the question comes to the front with the keyboard focus";
  EXPECT_FALSE(gtk_window_get_modal(dialog));
  EXPECT_EQ(gtk_window_get_transient_for(dialog), nullptr);
  EXPECT_EQ(record.log(), std::vector<std::string>{"update 1.1.5 -> 9.9.9"})
      << "the check waits for the answer";

  auto beside = page_point_beside(dialog);
  ASSERT_TRUE(beside) << "the question hides the whole page";
  ASSERT_TRUE(testing::click_at(*beside));
  EXPECT_TRUE(titles_.wait_for("pressed 0")) << "a click in the page while the question is open";

  GtkWidget* consent = testing::button_labelled(GTK_WIDGET(dialog), "Restart now");
  ASSERT_NE(consent, nullptr);
  auto button = testing::screen_rect(consent);
  ASSERT_TRUE(button);
  ASSERT_TRUE(testing::click_at(button->center()));
  ASSERT_TRUE(testing::spin_until([&] { return record.has_ended(); }));
  EXPECT_EQ(record.log(), (std::vector<std::string>{"update 1.1.5 -> 9.9.9",
                                                     "install failed: no installer here"}));
  EXPECT_TRUE(record.downloaded());
  EXPECT_TRUE(testing::spin_until([] { return toplevel_titled("Update available") == nullptr; }));
  EXPECT_TRUE(app_.looked_up.empty()) << "the question has no owner to look up";
}

TEST_F(DialogOwners, APagesConfirmIsModalToItsWindow) {
  ASSERT_TRUE(harness_.load_local("/press.html", press_page));
  ASSERT_TRUE(harness_.run("ask(); return null;"));

  GtkWindow* dialog = wait_for_dialog(app_.ctx.product_name);
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(app_.looked_up, std::vector<std::string>{"main"});
  EXPECT_TRUE(gtk_window_get_modal(dialog));
  EXPECT_EQ(gtk_window_get_transient_for(dialog), main_window());
  EXPECT_TRUE(gtk_window_get_destroy_with_parent(dialog));

  // A left click in the page while the dialog is open, then the answer, then a middle click.
  // The page handles presses in order, so the title that shows the middle one shows every
  // press that reached the page before it.
  auto beside = page_point_beside(dialog);
  ASSERT_TRUE(beside) << "the dialog hides the whole page";
  ASSERT_TRUE(testing::click_at(*beside, 1));
  ASSERT_TRUE(testing::type_keys({"Return"}));
  ASSERT_TRUE(titles_.wait_for("answer true"));
  ASSERT_TRUE(
      testing::spin_until([&] { return toplevel_titled(app_.ctx.product_name) == nullptr; }));
  ASSERT_TRUE(testing::click_at(*beside, 2));
  ASSERT_TRUE(testing::spin_until([&] {
    return !titles_.titles.empty() && titles_.titles.back().rfind("pressed", 0) == 0 &&
           titles_.titles.back().back() == '1';
  }));
  EXPECT_EQ(titles_.titles.back(), "pressed 1") << "the click under the dialog reached the page";
}

}  // namespace
}  // namespace plovix::shell
