// The message-dialog plug-in: GTK message dialogs asked for by workers, and alert/confirm.
#include "platform/shell/dialog.h"

#include <gtk/gtk.h>

#include <atomic>
#include <future>
#include <thread>
#include <utility>

#include "platform/common/diagnostics.h"
#include "platform/shell/channel.h"
#include "platform/shell/page_scripts/page_scripts.h"
#include "platform/shell/main_thread.h"

namespace plovix::shell {

namespace {

// One worker's question; answered once, with false when the dialog goes away unanswered.
class PendingAnswer {
 public:
  void answer(bool first_button) {
    if (!answered_.exchange(true)) promise_.set_value(first_button);
  }
  bool wait() { return promise_.get_future().get(); }

 private:
  std::atomic<bool> answered_{false};
  std::promise<bool> promise_;
};

// Held by the posted closure and then by the dialog: whoever drops the last copy unanswered
// answers false, so the worker never waits for a dialog that no longer exists.
struct AnswerGuard {
  std::shared_ptr<PendingAnswer> pending;
  explicit AnswerGuard(std::shared_ptr<PendingAnswer> p) : pending(std::move(p)) {}
  AnswerGuard(const AnswerGuard&) = delete;
  AnswerGuard& operator=(const AnswerGuard&) = delete;
  ~AnswerGuard() { pending->answer(false); }
};

void on_dialog_response(GtkDialog* dialog, int response, gpointer user_data) {
  static_cast<AnswerGuard*>(user_data)->pending->answer(response == 0);
  gtk_window_destroy(GTK_WINDOW(dialog));
}

// On the main thread. Buttons carry their index as response id: 0 is the first.
void present_dialog(const MessageDialogRequest& request, const WindowLookup& find_window,
                    std::unique_ptr<AnswerGuard> guard) {
  if (gdk_display_get_default() == nullptr) return;  // the guard answers false
  // A dialog of a window is modal to it and goes with it. One of no window is not modal: a
  // modal dialog without a parent stops every click to the application's other windows.
  GtkWindow* owner = nullptr;
  if (request.owner_window) {
    owner = find_window ? find_window(*request.owner_window) : nullptr;
    if (owner == nullptr) {
      print_diagnostic_line("plovix-shell: the window \"" + *request.owner_window +
                            "\" of a message dialog is gone; not shown");
      return;
    }
  }
  const auto flags = owner != nullptr
                         ? GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT)
                         : GtkDialogFlags{};
  GtkWidget* dialog = gtk_message_dialog_new(owner, flags, GTK_MESSAGE_INFO, GTK_BUTTONS_NONE,
                                             "%s", request.message.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), request.title.c_str());
  // GTK 4 draws no icon for the info kind.
  GtkWidget* icon = gtk_image_new_from_icon_name("dialog-information-symbolic");
  gtk_image_set_icon_size(GTK_IMAGE(icon), GTK_ICON_SIZE_LARGE);
  gtk_box_prepend(GTK_BOX(gtk_message_dialog_get_message_area(GTK_MESSAGE_DIALOG(dialog))), icon);

  std::vector<std::string> buttons = request.buttons;
  if (buttons.empty()) buttons.emplace_back("OK");
  for (std::size_t i = 0; i < buttons.size(); ++i) {
    gtk_dialog_add_button(GTK_DIALOG(dialog), buttons[i].c_str(), static_cast<int>(i));
  }
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), 0);
  if (GtkWidget* first = gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), 0)) {
    gtk_widget_grab_focus(first);
  }
  g_signal_connect_data(
      dialog, "response", G_CALLBACK(on_dialog_response), guard.release(),
      [](gpointer data, GClosure*) { delete static_cast<AnswerGuard*>(data); }, GConnectFlags{});
  gtk_window_present(GTK_WINDOW(dialog));
}

class GtkDialogService final : public DialogService {
 public:
  explicit GtkDialogService(WindowLookup find_window) : find_window_(std::move(find_window)) {}

  bool show_message_dialog_blocking(const MessageDialogRequest& request) override {
    if (main_thread_.is_current() || g_main_context_is_owner(g_main_context_default())) {
      print_diagnostic_line(
          "plovix-shell: a blocking message dialog was asked for on the main thread; not shown");
      return false;
    }
    auto pending = std::make_shared<PendingAnswer>();
    auto guard =
        std::make_shared<std::unique_ptr<AnswerGuard>>(std::make_unique<AnswerGuard>(pending));
    MainThread::post([request, find_window = find_window_, guard] {
      present_dialog(request, find_window, std::move(*guard));
    });
    guard.reset();
    return pending->wait();
  }

 private:
  WindowLookup find_window_;
  MainThread main_thread_;  // the thread that made the service
};

std::string text_argument(const nlohmann::json& args, const char* name, std::string fallback) {
  auto value = args.find(name);
  if (value == args.end() || value->is_null()) return fallback;
  if (!value->is_string())
    throw std::invalid_argument(std::string("\"") + name + "\" must be a text");
  return value->get<std::string>();
}

// Runs on a worker of the task run time: it waits for the user's answer.
Result<nlohmann::json> message_command(const CommandCall& call) {
  const auto& args = call.args;
  if (!args.is_object()) return make_error("message needs an object argument");
  auto message = args.find("message");
  if (message == args.end() || !message->is_string())
    return make_error("message needs a \"message\" text");

  MessageDialogRequest request;
  request.message = message->get<std::string>();
  // The calling page's window owns the dialog.
  if (!call.caller.window_label.empty())
    request.owner_window = std::string(call.caller.window_label);
  try {
    request.title = text_argument(args, "title", call.app.context().product_name);
    // Every dialog of the shell shows the information icon.
    if (auto kind = text_argument(args, "kind", "info"); kind != "info")
      return make_error("message dialogs of kind \"" + kind + "\" are not supported");
  } catch (const std::invalid_argument& e) {
    return make_error(e.what());
  }
  if (auto buttons = args.find("buttons"); buttons != args.end() && !buttons->is_null()) {
    if (!buttons->is_array() || buttons->empty())
      return make_error("\"buttons\" must be a non-empty list of labels");
    for (const auto& label : *buttons) {
      if (!label.is_string() || label.get_ref<const std::string&>().empty())
        return make_error("\"buttons\" must be a non-empty list of labels");
      request.buttons.push_back(label.get<std::string>());
    }
  } else {
    request.buttons = {"OK"};
  }
  return call.app.dialogs().show_message_dialog_blocking(request);
}

}  // namespace

std::unique_ptr<DialogService> make_gtk_dialog_service(WindowLookup find_window) {
  return std::make_unique<GtkDialogService>(std::move(find_window));
}

Plugin make_message_dialog_plugin() {
  Plugin plugin;
  plugin.description.name = "dialog";
  plugin.description.scripts.push_back(PageScript{page_scripts::dialogs(), true});
  PluginCommands commands{"dialog", {}, {}};
  commands.blocking_handlers["message"] = message_command;
  plugin.backend_state = make_plugin_commands_state(std::move(commands));
  return plugin;
}

}  // namespace plovix::shell
