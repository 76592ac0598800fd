// A recording application for the channel's tests.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "config/app_context.h"
#include "platform/shell/shell.h"

namespace plovix::shell::testing {

// Each address is recorded in call order before the outcome is chosen, so a failing open is
// recorded too; when fail_with holds text, that text becomes the error.
class RecordingOpener final : public UrlOpener {
 public:
  Result<void> open_url_with_system(std::string_view address) override {
    opened.emplace_back(address);
    if (fail_with) return make_error(*fail_with);
    return {};
  }
  std::vector<std::string> opened;
  std::optional<std::string> fail_with;
};

class RecordingDialogs final : public DialogService {
 public:
  // Records the request and the id of the thread that showed it under the mutex, so requests may
  // arrive from any thread while a test reads them; returns the preset answer.
  bool show_message_dialog_blocking(const MessageDialogRequest& request) override {
    std::lock_guard lock(mutex);
    requests.push_back(request);
    threads.push_back(std::this_thread::get_id());
    return answer;
  }
  // Takes the same lock as the recorder; a test that reads requests directly must hold mutex
  // itself.
  std::size_t count() {
    std::lock_guard lock(mutex);
    return requests.size();
  }
  std::mutex mutex;
  std::vector<MessageDialogRequest> requests;
  std::vector<std::thread::id> threads;
  bool answer = true;
};

class FakeApp final : public AppOps {
 public:
  // The tests compare plugin:app|version answers with the version set here and dialog titles with
  // the product name.
  FakeApp() {
    ctx.product_name = "Plovix";
    ctx.version = "1.1.5";
    ctx.identifier = "com.plovix.desktop";
    ctx.package_info.name = "Plovix";
  }
  // No label ever finds a window.
  std::optional<MainWindowHandle> window_by_label(std::string_view) override { return {}; }
  const config::ApplicationContext& context() const override { return ctx; }
  UrlOpener& url_opener() override { return opener; }
  DialogService& dialogs() override { return dialog_service; }
  // Aborts the process, so a test that reaches a restart cannot carry on.
  [[noreturn]] void restart() override { std::abort(); }

  config::ApplicationContext ctx;
  RecordingOpener opener;
  RecordingDialogs dialog_service;
};

}  // namespace plovix::shell::testing
