#include "platform/shell/gtk_webview.h"

#include <algorithm>
#include <climits>
#include <future>
#include <utility>

#include <libsoup/soup.h>

#include "platform/common/diagnostics.h"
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

// Scripts evaluated out of the page's reach; apart from the shell's own world for its reports.
constexpr const char* isolated_world = "plovix-evaluate";

tl::unexpected<Error> view_gone() { return make_error("the web view no longer exists"); }

// What cookie_stored receives.
struct PendingCookie {
  std::shared_ptr<void> state;
  std::function<void(Result<void>)> stored;
};

// A worker's wait for one answer from the main thread. Dropped unanswered (its closure was
// never run), it answers with `unanswered` rather than leave the worker waiting.
template <class T>
class MainThreadAnswer {
 public:
  explicit MainThreadAnswer(T unanswered) : unanswered_(std::move(unanswered)) {}
  MainThreadAnswer(const MainThreadAnswer&) = delete;
  MainThreadAnswer& operator=(const MainThreadAnswer&) = delete;
  ~MainThreadAnswer() {
    if (!answered_) promise_.set_value(std::move(unanswered_));
  }
  void answer(T value) {
    if (answered_) return;
    answered_ = true;
    promise_.set_value(std::move(value));
  }
  std::future<T> future() { return promise_.get_future(); }

 private:
  std::promise<T> promise_;
  T unanswered_;
  bool answered_ = false;  // touched on the main thread only, once the worker has its future
};

}  // namespace

GtkWebview::GtkWebview(WebKitWebView* view, AppOps& app, MainThread main_thread)
    : state_(std::make_shared<State>()), app_(app), main_thread_(main_thread) {
  state_->view = view;
}

void GtkWebview::forget_view() {
  state_->view = nullptr;
  state_->gone = true;
  state_->held.clear();
}

void GtkWebview::run_in_order(std::function<void(State&)> op) {
  main_thread_.run_or_post([state = state_, op = std::move(op)] {
    // Gone in the meantime: the worker was already told that its call was handed over, and
    // there is nothing left to do it on.
    if (state->view == nullptr) return;
    if (state->pending_cookies > 0) {
      state->held.push_back([state, op] { op(*state); });
    } else {
      op(*state);
    }
  });
}

// Posted from a worker, not awaited: success means handed to the main loop.
Result<void> GtkWebview::navigate(const url::ParsedUrl& address) {
  if (state_->gone) return view_gone();
  run_in_order([href = std::string(address.href())](State& state) {
    if (state.before_load) state.before_load(href);
    webkit_web_view_load_uri(state.view, href.c_str());
  });
  return {};
}

Result<void> GtkWebview::evaluate_script(std::string script) {
  return evaluate_script_in_world(std::move(script), ScriptWorld::page);
}

// Posted from a worker, not awaited; the script's own result and exceptions are not reported.
Result<void> GtkWebview::evaluate_script_in_world(std::string script, ScriptWorld world) {
  if (state_->gone) return view_gone();
  // The engine makes the named world at its first use; null is the page's own.
  const char* world_name = world == ScriptWorld::isolated ? isolated_world : nullptr;
  run_in_order([script = std::move(script), world_name](State& state) {
    webkit_web_view_evaluate_javascript(state.view, script.c_str(),
                                        static_cast<gssize>(script.size()), world_name, nullptr,
                                        nullptr, nullptr, nullptr);
  });
  return {};
}

Result<url::ParsedUrl> GtkWebview::read_url() {
  return main_thread_.call_blocking<Result<url::ParsedUrl>>(
      [state = state_]() -> Result<url::ParsedUrl> {
        if (state->view == nullptr) return view_gone();
        // The engine has no address before the first load, and an empty one for a moment while
        // a navigation moves the page to another web process.
        const char* uri = webkit_web_view_get_uri(state->view);
        if (uri == nullptr || *uri == '\0') return make_error("the web view has no address yet");
        return url::parse_url(uri);
      });
}

void GtkWebview::cookie_stored(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<PendingCookie> pending(static_cast<PendingCookie*>(data));
  State& state = *std::static_pointer_cast<State>(pending->state);
  GError* raw_error = nullptr;
  const bool added =
      webkit_cookie_manager_add_cookie_finish(WEBKIT_COOKIE_MANAGER(source), result, &raw_error);
  GErrorPtr error(raw_error);
  state.pending_cookies = std::max(0, state.pending_cookies - 1);
  if (added) {
    pending->stored({});
  } else {
    pending->stored(make_error(std::string("the cookie store refused the cookie: ") +
                               (error ? error->message : "no reason given")));
  }
  while (state.pending_cookies == 0 && !state.held.empty() && state.view != nullptr) {
    auto op = std::move(state.held.front());
    state.held.pop_front();
    op();
  }
}

Result<void> GtkWebview::add_cookie(const std::shared_ptr<State>& shared,
                                    const WebviewCookie& cookie, CookieStored stored) {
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
                                   new PendingCookie{shared, std::move(stored)});
  return {};
}

// On the main thread the cookie is handed to the store at once and the store answers later;
// a worker waits for that answer.
Result<void> GtkWebview::set_cookie(const WebviewCookie& cookie) {
  if (cookie.name.empty()) return make_error("a cookie needs a name");
  if (main_thread_.is_current()) {
    // This caller has its answer before the store's: a refusal can only be written down.
    return add_cookie(state_, cookie, [](Result<void> stored) {
      if (!stored) print_diagnostic_line("plovix-shell: " + stored.error().text);
    });
  }
  auto answer = std::make_shared<MainThreadAnswer<Result<void>>>(
      make_error("the main loop ended before the cookie was stored"));
  auto stored = answer->future();
  MainThread::post([state = state_, cookie, answer]() mutable {
    auto handed = add_cookie(state, cookie, [answer](Result<void> result) {
      answer->answer(std::move(result));
    });
    if (!handed) answer->answer(std::move(handed));
    answer.reset();
  });
  answer.reset();
  return stored.get();
}

}  // namespace plovix::shell
