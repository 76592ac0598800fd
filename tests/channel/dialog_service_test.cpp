// The GTK dialog service: asked from a worker, shown by the main loop, answered with keys.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <future>
#include <string>
#include <thread>

#include "platform/shell/dialog.h"
#include "tests/channel/webview_harness.h"
#include "tests/channel/x_input.h"

namespace plovix::shell {
namespace {

using testing::toplevel_titled;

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

struct KeyCase {
  const char* why;
  std::vector<std::string> keys;
  bool expected;
};

TEST(GtkDialogService, ShowsFromAWorkerAndAnswersTrueOnlyForTheFirstButton) {
  auto service = make_gtk_dialog_service({});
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

    // In front and holding the keyboard focus, with no window of its own: what the user types
    // goes to it.
    const bool active = testing::wait_until_active(toplevel_titled(title));
    EXPECT_TRUE(active) << c.why;
    bool done = false;
    if (active) {
      EXPECT_TRUE(testing::type_keys(c.keys)) << c.why;
      done = testing::spin_until(
          [&] { return answered.wait_for(std::chrono::seconds(0)) == std::future_status::ready; });
    }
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

// The window that asked is gone by the time the main loop would show its dialog.
TEST(GtkDialogService, AnswersFalseWithoutShowingWhenTheOwnerHasNoWindow) {
  std::vector<std::string> looked_up;
  auto service = make_gtk_dialog_service([&looked_up](std::string_view label) -> GtkWindow* {
    looked_up.emplace_back(label);
    return nullptr;
  });
  MessageDialogRequest request{"Plovix orphan dialog", "never shown", {"OK"}, "closed"};
  std::promise<bool> answer;
  auto answered = answer.get_future();
  std::thread worker([&] {
    answer.set_value(service->show_message_dialog_blocking(request));
    g_main_context_wakeup(nullptr);
  });
  auto ready = [&] {
    return answered.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
  };
  const bool done = testing::spin_until(ready);
  if (!done) {
    if (GtkWindow* shown = toplevel_titled(request.title)) gtk_window_close(shown);
    testing::spin_until(ready);
  }
  worker.join();
  ASSERT_TRUE(done);
  EXPECT_FALSE(answered.get());
  EXPECT_EQ(looked_up, std::vector<std::string>{"closed"});
  ASSERT_TRUE(testing::drain_main_loop());
  EXPECT_EQ(toplevel_titled(request.title), nullptr);
}

TEST(GtkDialogService, RefusesToBlockTheMainThread) {
  auto service = make_gtk_dialog_service({});
  MessageDialogRequest request{"Plovix main thread", "never shown", {"OK"}};
  EXPECT_FALSE(service->show_message_dialog_blocking(request));
  // A dialog posted to the main loop would be up once what was queued has run.
  ASSERT_TRUE(testing::drain_main_loop());
  EXPECT_EQ(toplevel_titled(request.title), nullptr);
}

}  // namespace
}  // namespace plovix::shell
