/*
 * Keeps one window's navigation state across the engine's policy, response and load-failure
 * callbacks, and decides through the plug-ins' hooks which top-level loads go ahead. Each
 * judgement leaves its address in one of the optional fields, so that a load moving from action to
 * answer to failure is asked about once. on_main_load_started clears the per-load fields, and
 * on_main_document_committed clears the announcements. would_allow asks the same hooks through
 * wrappers whose URL opener does nothing, so its answer causes no hand-off.
 */
#include "platform/shell/navigation_gate.h"

#include <algorithm>
#include <cstdlib>

namespace plovix::shell {

bool ask_navigation_hooks(const std::vector<NavigationHook>& hooks, WebviewOps& webview,
                          std::string_view address) {
  auto parsed = url::parse_url(address);
  if (!parsed) return true;
  for (const auto& hook : hooks) {
    if (hook && !hook(webview, *parsed)) return false;
  }
  return true;
}

namespace {

// Opens nothing: the hooks' hand-off of a refused address is left out.
class SilentOpener final : public UrlOpener {
 public:
  Result<void> open_url_with_system(std::string_view) override { return {}; }
};

class SilentApp final : public AppOps {
 public:
  explicit SilentApp(AppOps& app) : app_(app) {}
  std::optional<MainWindowHandle> window_by_label(std::string_view label) override {
    return app_.window_by_label(label);
  }
  const config::ApplicationContext& context() const override { return app_.context(); }
  UrlOpener& url_opener() override { return opener_; }
  DialogService& dialogs() override { return app_.dialogs(); }
  // A virtual call does not carry [[noreturn]] for the compiler; the abort is never reached.
  [[noreturn]] void restart() override {
    app_.restart();
    std::abort();
  }

 private:
  AppOps& app_;
  SilentOpener opener_;
};

// Wraps a web view so that hooks reaching the app through it get SilentApp, whose url_opener is
// the silent one and whose other calls go to the real app; navigation, scripts, URL and cookies
// still act on the real view.
class SilentWebview final : public WebviewOps {
 public:
  explicit SilentWebview(WebviewOps& webview) : webview_(webview), app_(webview.app()) {}
  Result<void> navigate(const url::ParsedUrl& address) override { return webview_.navigate(address); }
  Result<void> evaluate_script(std::string script) override {
    return webview_.evaluate_script(std::move(script));
  }
  Result<url::ParsedUrl> read_url() override { return webview_.read_url(); }
  Result<void> set_cookie(const WebviewCookie& cookie) override { return webview_.set_cookie(cookie); }
  AppOps& app() override { return app_; }

 private:
  WebviewOps& webview_;
  SilentApp app_;
};

}  // namespace

bool NavigationGate::would_allow(WebviewOps& webview, std::string_view address) const {
  SilentWebview silent(webview);
  return ask_navigation_hooks(hooks_, silent, address);
}

bool NavigationGate::approve(WebviewOps& webview, std::string_view address) {
  if (!ask_navigation_hooks(hooks_, webview, address)) return false;
  approved_ = std::string(address);
  return true;
}

NewWindowDisposition NavigationGate::on_new_window(WebviewOps& webview, std::string_view address) {
  auto parsed = url::parse_url(address);
  if (!parsed) return NewWindowDisposition::drop;
  auto disposition = new_window_disposition(*parsed, ask_navigation_hooks(hooks_, webview, address));
  // Only an address kept in this view is remembered, because a dropped or system-opened address
  // never gets a main response of its own to match.
  if (disposition == NewWindowDisposition::load_in_place) approved_ = std::string(address);
  return disposition;
}

void NavigationGate::expect_top_level(std::string address) {
  // Keeps the eight newest announcements, so reports that never become an engine action cannot
  // pile up. Example: announcing a ninth address erases the first one.
  constexpr std::size_t kept = 8;
  if (expected_.size() == kept) expected_.erase(expected_.begin());
  expected_.push_back(std::move(address));
}

bool NavigationGate::on_navigation_action(WebviewOps& webview, std::string_view address) {
  auto it = std::find(expected_.begin(), expected_.end(), address);
  if (it == expected_.end()) return true;  // frame unknown: judged at the answer
  expected_.erase(it);
  return on_top_level_action(webview, address);
}

bool NavigationGate::on_top_level_action(WebviewOps& webview, std::string_view address) {
  if (approve(webview, address)) return true;
  // Asked once: a failure of this load reported later neither asks again nor shows a page.
  refused_ = std::string(address);
  return false;
}

bool NavigationGate::on_unknown_redirect(WebviewOps& webview, std::string_view address) {
  if (!on_navigation_action(webview, address)) return false;
  if (would_allow(webview, address)) return true;
  // The silent refusal hands nothing on. Keeping the address lets on_main_load_failed ask the
  // hooks for real when the cancelled load turns out to be the main frame's.
  held_redirect_ = std::string(address);
  return false;
}

bool NavigationGate::on_main_response(WebviewOps& webview, std::string_view address) {
  // Recorded before the hooks are asked, so that a later failure of this same load shows the
  // engine's error page instead of judging it again.
  decided_ = std::string(address);
  if (approved_ && *approved_ == address) {
    approved_.reset();
    return true;
  }
  approved_.reset();
  return ask_navigation_hooks(hooks_, webview, address);
}

bool NavigationGate::on_main_load_failed(WebviewOps& webview, std::string_view address,
                                         bool interrupted_by_policy) {
  if (interrupted_by_policy) {
    // A cancellation by policy never shows an error page. Only a held redirect's own failure asks
    // the hooks, now with side effects, so that a refusal is handed on. Example: a plain-http
    // redirect to X that would_allow refuses is held; when the load then fails by policy for X,
    // the hooks are asked once and the note is cleared.
    if (held_redirect_ && *held_redirect_ == address) {
      held_redirect_.reset();
      (void)ask_navigation_hooks(hooks_, webview, address);
    }
    return false;
  }
  // Checked in this order: refused before sending, answered and judged, or let through as a new
  // window. Each of these skips the hooks.
  if (refused_ && *refused_ == address) return false;
  if (decided_ && *decided_ == address) return true;
  if (approved_ && *approved_ == address) {
    approved_.reset();
    return true;
  }
  // No answer ever came (unknown host, refused connection): judge the address now, so that
  // a refused one is still handed on and leaves no error page behind.
  decided_ = std::string(address);
  return ask_navigation_hooks(hooks_, webview, address);
}

bool NavigationGate::cancelled_for_credentials(std::string_view address) {
  if (!credentials_refused_) return false;
  auto parsed = url::parse_url(address);
  const bool same = parsed && parsed->host() == *credentials_refused_;
  if (same) credentials_refused_.reset();
  return same;
}

void NavigationGate::on_main_load_started() {
  // approved_ and expected_ are kept, because both are set before the load they concern starts: a
  // posted new-window load, or a reported click.
  decided_.reset();
  refused_.reset();
  held_redirect_.reset();
}

}  // namespace plovix::shell
