#include "platform/shell/gtk_webview.h"

#include <algorithm>
#include <climits>

#include <libsoup/soup.h>

#include "platform/shell/gobject_ptr.h"

namespace plovix::shell {

namespace {

struct SoupCookieFree {
  void operator()(SoupCookie* cookie) const { soup_cookie_free(cookie); }
};

SoupSameSitePolicy soup_policy(SameSite same_site) {
  switch (same_site) {
    case SameSite::strict: return SOUP_SAME_SITE_POLICY_STRICT;
    case SameSite::lax: return SOUP_SAME_SITE_POLICY_LAX;
    case SameSite::none: return SOUP_SAME_SITE_POLICY_NONE;
  }
  return SOUP_SAME_SITE_POLICY_LAX;
}

tl::unexpected<Error> view_gone() { return make_error("the web view no longer exists"); }

}  // namespace

GtkWebview::GtkWebview(WebKitWebView* view, AppOps& app, MainThread main_thread)
    : state_(std::make_shared<State>()), app_(app), main_thread_(main_thread) {
  state_->view = view;
}

void GtkWebview::forget_view() {
  state_->view = nullptr;
  state_->held.clear();
}

void GtkWebview::run_in_order(std::function<void(State&)> op) {
  main_thread_.run_or_post([state = state_, op = std::move(op)] {
    if (state->view == nullptr) return;
    if (state->pending_cookies > 0) {
      state->held.push_back([state, op] { op(*state); });
    } else {
      op(*state);
    }
  });
}

Result<void> GtkWebview::navigate(const url::ParsedUrl& address) {
  if (main_thread_.is_current() && state_->view == nullptr) return view_gone();
  run_in_order([href = std::string(address.href())](State& state) {
    if (state.before_load) state.before_load(href);
    webkit_web_view_load_uri(state.view, href.c_str());
  });
  return {};
}

Result<void> GtkWebview::evaluate_script(std::string script) {
  if (main_thread_.is_current() && state_->view == nullptr) return view_gone();
  run_in_order([script = std::move(script)](State& state) {
    webkit_web_view_evaluate_javascript(state.view, script.c_str(),
                                        static_cast<gssize>(script.size()), nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
  });
  return {};
}

Result<url::ParsedUrl> GtkWebview::read_url() {
  auto read = [state = state_]() -> Result<url::ParsedUrl> {
    if (state->view == nullptr) return view_gone();
    const char* uri = webkit_web_view_get_uri(state->view);
    if (uri == nullptr) return make_error("the web view has no address yet");
    return url::parse_url(uri);
  };
  if (main_thread_.is_current()) return read();
  return main_thread_.call_blocking<Result<url::ParsedUrl>>(read);
}

void GtkWebview::cookie_stored(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<std::shared_ptr<State>> owner(static_cast<std::shared_ptr<State>*>(data));
  State& state = **owner;
  GError* raw_error = nullptr;
  webkit_cookie_manager_add_cookie_finish(WEBKIT_COOKIE_MANAGER(source), result, &raw_error);
  GErrorPtr error(raw_error);
  state.pending_cookies = std::max(0, state.pending_cookies - 1);
  while (state.pending_cookies == 0 && !state.held.empty() && state.view != nullptr) {
    auto op = std::move(state.held.front());
    state.held.pop_front();
    op();
  }
}

Result<void> GtkWebview::set_cookie(const WebviewCookie& cookie) {
  if (cookie.name.empty()) return make_error("a cookie needs a name");
  auto add = [cookie](const std::shared_ptr<State>& shared) -> Result<void> {
    State& state = *shared;
    if (state.view == nullptr) return view_gone();
    std::string domain;
    if (cookie.domain) {
      domain = *cookie.domain;
    } else {
      // Host-only cookie for the page the view shows.
      const char* uri = webkit_web_view_get_uri(state.view);
      auto current = url::parse_url(uri != nullptr ? uri : "");
      if (!current || !current->host() || current->host()->empty()) {
        return make_error("a cookie without a domain needs a page with a host");
      }
      domain = std::string(*current->host());
    }
    int max_age = -1;
    if (cookie.max_age_seconds) {
      max_age = static_cast<int>(std::clamp<std::int64_t>(*cookie.max_age_seconds, 0, INT_MAX));
    }
    std::unique_ptr<SoupCookie, SoupCookieFree> soup(
        soup_cookie_new(cookie.name.c_str(), cookie.value.c_str(), domain.c_str(),
                        cookie.path.value_or("/").c_str(), max_age));
    if (cookie.secure) soup_cookie_set_secure(soup.get(), *cookie.secure);
    if (cookie.http_only) soup_cookie_set_http_only(soup.get(), *cookie.http_only);
    if (cookie.same_site) soup_cookie_set_same_site_policy(soup.get(), soup_policy(*cookie.same_site));

    WebKitCookieManager* manager =
        webkit_network_session_get_cookie_manager(webkit_web_view_get_network_session(state.view));
    ++state.pending_cookies;
    webkit_cookie_manager_add_cookie(manager, soup.get(), nullptr, cookie_stored,
                                     new std::shared_ptr<State>(shared));
    return {};
  };
  if (main_thread_.is_current()) return add(state_);
  main_thread_.run_or_post([state = state_, add] { (void)add(state); });
  return {};
}

}  // namespace plovix::shell
