// The web view operations over a WebKitWebView; see WebviewOps for what may be called where.
#pragma once

#include <atomic>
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
  Result<void> evaluate_script_in_world(std::string script, ScriptWorld world) override;
  Result<url::ParsedUrl> read_url() override;
  Result<void> set_cookie(const WebviewCookie& cookie) override;
  AppOps& app() override { return app_; }

  // On the main thread, when the view is destroyed.
  void forget_view();
  // Told on the main thread of every load this object issues, just before it starts.
  void set_load_observer(std::function<void(const std::string& address)> observer) {
    state_->before_load = std::move(observer);
  }

 private:
  // Main-thread state, shared with closures posted from workers; only `gone` is read elsewhere.
  struct State {
    WebKitWebView* view = nullptr;
    std::atomic<bool> gone{false};  // set once, with `view` cleared
    int pending_cookies = 0;
    std::deque<std::function<void()>> held;  // operations waiting for cookies to be stored
    std::function<void(const std::string&)> before_load;
  };

  using CookieStored = std::function<void(Result<void> stored)>;

  // Runs `op` on the main thread behind any cookie that is still being stored.
  void run_in_order(std::function<void(State&)> op);
  // On the main thread: hands `cookie` to the store; `stored` gets the store's answer later,
  // and only when this returns success.
  static Result<void> add_cookie(const std::shared_ptr<State>& state, const WebviewCookie& cookie,
                                 CookieStored stored);
  static void cookie_stored(GObject* source, GAsyncResult* result, gpointer data);

  std::shared_ptr<State> state_;
  AppOps& app_;
  MainThread main_thread_;
};

}  // namespace plovix::shell
