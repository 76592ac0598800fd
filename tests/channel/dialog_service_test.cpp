// The GTK dialog service: asked from a worker, shown by the main loop, answered with keys.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <future>
#include <string>
#include <thread>

#include "platform/shell/dialog.h"
#include "tests/channel/webview_harness.h"

namespace plovix::shell {
namespace {

GtkWindow* toplevel_titled(const std::string& title) {
  GListModel* toplevels = gtk_window_get_toplevels();
  for (guint i = 0; i < g_list_model_get_n_items(toplevels); ++i) {
    auto* window = static_cast<GtkWindow*>(g_list_model_get_item(toplevels, i));
    g_object_unref(window);  // the list keeps its own reference
    const char* t = gtk_window_get_title(window);
    if (t != nullptr && title == t) return window;
  }
  return nullptr;
}

void collect(GtkWidget* widget, std::vector<std::string>& buttons,
             std::vector<std::string>& icons) {
  if (GTK_IS_BUTTON(widget)) {
    const char* label = gtk_button_get_label(GTK_BUTTON(widget));
    if (label != nullptr) buttons.emplace_back(label);
  }
  if (GTK_IS_IMAGE(widget) && gtk_image_get_icon_name(GTK_IMAGE(widget)) != nullptr)
    icons.emplace_back(gtk_image_get_icon_name(GTK_IMAGE(widget)));
  for (GtkWidget* child = gtk_widget_get_first_child(widget); child != nullptr;
       child = gtk_widget_get_next_sibling(child))
    collect(child, buttons, icons);
}

// Starts xdotool on the window `title` and returns once it has exited.
bool send_keys(const std::string& title, const std::vector<std::string>& keys) {
  std::vector<std::string> args{"timeout", "60",     "xdotool",         "search",
                                "--sync",  "--name", "^" + title + "$", "windowfocus",
                                "--sync",  "key"};
  args.insert(args.end(), keys.begin(), keys.end());
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  GPid pid = 0;
  GError* error = nullptr;
  if (!g_spawn_async(nullptr, argv.data(), nullptr,
                     GSpawnFlags(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD), nullptr, nullptr,
                     &pid, &error)) {
    ADD_FAILURE() << "xdotool: " << error->message;
    g_error_free(error);
    return false;
  }
  int status = -1;
  bool exited = false;
  g_child_watch_add(
      pid,
      [](GPid child, int s, gpointer data) {
        auto* out = static_cast<std::pair<bool*, int*>*>(data);
        *out->first = true;
        *out->second = s;
        g_spawn_close_pid(child);
        delete out;
      },
      new std::pair<bool*, int*>(&exited, &status));
  // timeout(1) ends xdotool within the wait bound, so the watch fires before it.
  testing::spin_until([&] { return exited; });
  return exited && g_spawn_check_wait_status(status, nullptr);
}

struct KeyCase {
  const char* why;
  std::vector<std::string> keys;
  bool expected;
};

TEST(GtkDialogService, ShowsFromAWorkerAndAnswersTrueOnlyForTheFirstButton) {
  auto service = make_gtk_dialog_service();
  const KeyCase cases[] = {
      {"Return takes the default, the first button", {"Return"}, true},
      {"Escape closes the dialog", {"Escape"}, false},
      {"Tab then Return chooses the second button", {"Tab", "Return"}, false},
  };
  int n = 0;
  for (const auto& c : cases) {
    std::string title = "Plovix dialog test " + std::to_string(++n);
    MessageDialogRequest request{title, "Install the update now?", {"Install", "Later"}};
    std::promise<bool> answer;
    auto answered = answer.get_future();
    std::thread worker([&] {
      answer.set_value(service->show_message_dialog_blocking(request));
      g_main_context_wakeup(nullptr);  // the waits below check the answer between dispatches
    });

    ASSERT_TRUE(testing::spin_until([&] { return toplevel_titled(title) != nullptr; })) << c.why;
    std::vector<std::string> buttons, icons;
    collect(GTK_WIDGET(toplevel_titled(title)), buttons, icons);
    EXPECT_EQ(buttons, request.buttons) << c.why;
    EXPECT_EQ(icons, std::vector<std::string>{"dialog-information-symbolic"}) << c.why;
    EXPECT_EQ(answered.wait_for(std::chrono::seconds(0)), std::future_status::timeout)
        << "the worker waits for the user";

    EXPECT_TRUE(send_keys(title, c.keys)) << c.why;
    bool done = testing::spin_until(
        [&] { return answered.wait_for(std::chrono::seconds(0)) == std::future_status::ready; });
    if (!done) {
      // Close it, so the worker can end and the next case runs.
      if (GtkWindow* stuck = toplevel_titled(title)) gtk_window_close(stuck);
      testing::spin_until(
          [&] { return answered.wait_for(std::chrono::seconds(0)) == std::future_status::ready; });
    }
    worker.join();
    EXPECT_TRUE(done) << c.why;
    EXPECT_EQ(answered.get(), c.expected) << c.why;
    EXPECT_TRUE(testing::spin_until([&] { return toplevel_titled(title) == nullptr; }));
  }
}

TEST(GtkDialogService, RefusesToBlockTheMainThread) {
  auto service = make_gtk_dialog_service();
  MessageDialogRequest request{"Plovix main thread", "never shown", {"OK"}};
  EXPECT_FALSE(service->show_message_dialog_blocking(request));
  // A dialog posted to the main loop would be up once what was queued has run.
  ASSERT_TRUE(testing::drain_main_loop());
  EXPECT_EQ(toplevel_titled(request.title), nullptr);
}

}  // namespace
}  // namespace plovix::shell
