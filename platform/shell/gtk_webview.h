// The web view operations over a WebKitWebView.
#pragma once

#include <deque>
#include <functional>
#include <memory>

#include <webkit/webkit.h>

#include "platform/shell/main_thread.h"
#include "platform/shell/shell.h"

namespace plovix::shell {

class GtkWebview final : public WebviewOps {
 public:
  // `view` is borrowed; forget_view() is called when it is destroyed.
  GtkWebview(WebKitWebView* view, AppOps& app, MainThread main_thread);

  Result<void> navigate(const url::ParsedUrl& address) override;
  Result<void> evaluate_script(std::string script) override;
  Result<url::ParsedUrl> read_url() override;
  Result<void> set_cookie(const WebviewCookie& cookie) override;
  AppOps& app() override { return app_; }

  void forget_view();
  // Told on the main thread of every load this object issues, just before it starts.
  void set_load_observer(std::function<void(const std::string& address)> observer) {
    state_->before_load = std::move(observer);
  }

 private:
  // Main-thread state, shared with closures posted from workers.
  struct State {
    WebKitWebView* view = nullptr;
    int pending_cookies = 0;
    std::deque<std::function<void()>> held;  // operations waiting for cookies to be stored
    std::function<void(const std::string&)> before_load;
  };

  // Runs `op` on the main thread behind any cookie that is still being stored.
  void run_in_order(std::function<void(State&)> op);
  static void cookie_stored(GObject* source, GAsyncResult* result, gpointer data);

  std::shared_ptr<State> state_;
  AppOps& app_;
  MainThread main_thread_;
};

}  // namespace plovix::shell
