// A fake window shell for flow tests: every operation is recorded, stamped with virtual time.
//
//   FakePlatform platform;                      // window `main` present, opener succeeds
//   platform.webview->navigate_error = "boom";  // make one operation fail
//   ... run the code under test with *platform.app and platform.runtime ...
//   EXPECT_EQ(platform.log.whats(), (std::vector<std::string>{"window_by_label main", ...}));
#pragma once

#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "config/app_context.h"
#include "platform/shell/shell.h"
#include "platform/tasks/tasks.h"
#include "platform/text/text.h"
#include "platform/url/url.h"

namespace plovix::testing {

struct Operation {
  std::chrono::seconds at;
  std::string what;
  friend bool operator==(const Operation&, const Operation&) = default;
  friend std::ostream& operator<<(std::ostream& out, const Operation& op) {
    return out << "[" << op.at.count() << "s] " << op.what;
  }
};

class OperationLog {
 public:
  explicit OperationLog(const tasks::VirtualRuntime& clock) : clock_(clock) {}
  void add(std::string what) { operations.push_back({clock_.now(), std::move(what)}); }
  std::vector<std::string> whats() const {
    std::vector<std::string> out;
    for (const auto& op : operations) out.push_back(op.what);
    return out;
  }
  std::vector<Operation> operations;

 private:
  const tasks::VirtualRuntime& clock_;
};

class FakeApp;

// Each operation is logged as "<name> <argument>"; a set *_error makes it fail with that text.
class FakeWebview final : public shell::WebviewOps {
 public:
  FakeWebview(OperationLog& log, FakeApp& app) : log_(log), app_(app) {}

  Result<void> navigate(const url::ParsedUrl& address) override {
    log_.add("navigate " + std::string(address.href()));
    if (navigate_error) return make_error(*navigate_error);
    current_url = address;
    return {};
  }
  Result<void> evaluate_script(std::string script) override {
    return evaluate_script_in_world(std::move(script), shell::ScriptWorld::page);
  }
  // "evaluate_script <script>" in the page's world, "evaluate_script[isolated] <script>" out of it.
  Result<void> evaluate_script_in_world(std::string script, shell::ScriptWorld world) override {
    log_.add((world == shell::ScriptWorld::isolated ? "evaluate_script[isolated] "
                                                     : "evaluate_script ") +
             script);
    if (evaluate_error) return make_error(*evaluate_error);
    return {};
  }
  Result<url::ParsedUrl> read_url() override {
    log_.add("read_url");
    if (read_url_error) return make_error(*read_url_error);
    return current_url;
  }
  Result<void> set_cookie(const shell::WebviewCookie& cookie) override {
    log_.add("set_cookie " + cookie.name + "=" + cookie.value);
    if (set_cookie_error) return make_error(*set_cookie_error);
    cookies.push_back(cookie);
    return {};
  }
  shell::AppOps& app() override;

  url::ParsedUrl current_url;
  std::vector<shell::WebviewCookie> cookies;
  std::optional<std::string> navigate_error, evaluate_error, read_url_error, set_cookie_error;

 private:
  OperationLog& log_;
  FakeApp& app_;
};

class FakeUrlOpener final : public shell::UrlOpener {
 public:
  explicit FakeUrlOpener(OperationLog& log) : log_(log) {}
  Result<void> open_url_with_system(std::string_view address) override {
    log_.add("open_url_with_system " + std::string(address));
    opened.emplace_back(address);
    if (error) return make_error(*error);
    return {};
  }
  std::vector<std::string> opened;
  std::optional<std::string> error;

 private:
  OperationLog& log_;
};

// Answers come from `answers` in order; false once they run out.
class FakeDialogs final : public shell::DialogService {
 public:
  explicit FakeDialogs(OperationLog& log) : log_(log) {}
  bool show_message_dialog_blocking(const shell::MessageDialogRequest& request) override {
    log_.add("show_message_dialog " + request.title);
    requests.push_back(request);
    if (while_open) while_open();
    if (answers.empty()) return false;
    const bool answer = answers.front();
    answers.pop_front();
    return answer;
  }
  std::vector<shell::MessageDialogRequest> requests;
  std::deque<bool> answers;
  std::function<void()> while_open;  // runs while the dialog is up, e.g. to let time pass

 private:
  OperationLog& log_;
};

// Thrown by FakeApp::restart, which must not return.
struct FakeRestart {};

class FakeApp final : public shell::AppOps {
  OperationLog& log_;

 public:
  FakeApp(OperationLog& log, bool with_main_window)
      : log_(log), opener(log), dialogs_service(log), has_main_window(with_main_window) {}

  std::optional<shell::MainWindowHandle> window_by_label(std::string_view label) override {
    log_.add("window_by_label " + std::string(label));
    if (!has_main_window || label != "main") return std::nullopt;
    return shell::MainWindowHandle{"main", webview};
  }
  const config::ApplicationContext& context() const override { return context_record; }
  shell::UrlOpener& url_opener() override { return opener; }
  shell::DialogService& dialogs() override { return dialogs_service; }
  [[noreturn]] void restart() override {
    log_.add("restart");
    throw FakeRestart{};
  }

  std::shared_ptr<FakeWebview> webview;
  config::ApplicationContext context_record;
  FakeUrlOpener opener;
  FakeDialogs dialogs_service;
  bool has_main_window;
};

inline shell::AppOps& FakeWebview::app() { return app_; }

// Environment variables as a table, read with the program's rule: a value that is not valid
// UTF-8 counts as unset. Each read is logged as "read_env NAME".
class FakeEnvironment {
 public:
  explicit FakeEnvironment(OperationLog& log) : log_(log) {}
  std::optional<std::string> read(const char* name) const {
    log_.add("read_env " + std::string(name));
    auto found = values.find(name);
    if (found == values.end() || !text::is_valid_utf8(found->second)) return std::nullopt;
    return found->second;
  }
  std::map<std::string, std::string> values;

 private:
  OperationLog& log_;
};

struct FakePlatform {
  explicit FakePlatform(bool with_main_window = true)
      : app(std::make_shared<FakeApp>(log, with_main_window)) {
    app->webview = std::make_shared<FakeWebview>(log, *app);
  }

  // The hooks' reads of the environment and of the task run time, over this platform; handing
  // out the run time is logged as "runtime".
  std::function<std::optional<std::string>(const char*)> env_reader() {
    return [this](const char* name) { return env.read(name); };
  }
  std::function<tasks::Runtime&()> logged_runtime() {
    return [this]() -> tasks::Runtime& {
      log.add("runtime");
      return runtime;
    };
  }

  tasks::VirtualRuntime runtime;
  OperationLog log{runtime};
  FakeEnvironment env{log};
  std::shared_ptr<FakeApp> app;
};

}  // namespace plovix::testing
