/*
 * Signs the web view in with a session token from the environment and reports whether that worked,
 * keeping the token out of every printed line. start_e2e_session stores the cookie, spawns
 * run_e2e_session and then prints any cookie error. The task opens the app and checks the path.
 * While the page still shows sign-in, it writes the cookie from a page script and checks again.
 * Each line goes through HookLine, whose masked() replaces the token only in text that came from
 * outside. The default origin, current_url_text and the sign-in check are also used by the
 * autosave hook.
 */
#include "src/e2e_session/e2e_session.h"

#include <utility>
#include <vector>

#include "platform/common/diagnostics.h"
#include "platform/text/text.h"
#include "platform/url/url.h"
#include "plovix/settings.h"

namespace plovix {

namespace {

constexpr const char* line_prefix = "plovix e2e: ";

// The leading dot on the domain also covers its subdomains. With no max age the cookie lasts only
// for the session, and http_only keeps page scripts from reading it.
shell::WebviewCookie make_session_cookie(std::string token) {
  return shell::WebviewCookie{
      .name = "auth_session",
      .value = std::move(token),
      .domain = "." + std::string(settings::service_domain),
      .path = "/",
      .secure = true,
      .http_only = true,
      .same_site = shell::SameSite::lax,
      .max_age_seconds = std::nullopt,  // a session cookie
  };
}

std::string session_origin(const E2eHookDeps& deps) {
  if (auto value = deps.read_env(e2e_origin_variable)) {
    const std::string trimmed = text::trim_whitespace(*value);
    const std::string_view origin = text::trim_trailing_char(trimmed, '/');
    if (!origin.empty()) return std::string(origin);
  }
  return default_e2e_origin();
}

// One line of the hook: its own fixed text and pieces from outside (page addresses, shell
// errors), which may carry anything, the token included.
class HookLine {
 public:
  explicit HookLine(std::string_view fixed_text) {
    fixed(line_prefix);
    fixed(fixed_text);
  }
  HookLine& fixed(std::string_view text) { return add(text, false); }
  HookLine& outside(std::string_view text) { return add(text, true); }

  // The line with the token masked in the outside pieces only: each run of outside characters
  // that belongs to an occurrence of the token, also one that begins or ends in fixed text,
  // becomes "<token>". The fixed text is written as it is, whatever the token.
  std::string masked(std::string_view token) const {
    std::vector<bool> hidden(text_.size(), false);
    if (!token.empty()) {
      // The search restarts at at + 1, so overlapping occurrences are all found, for example both
      // of "aa" in "aaa".
      for (auto at = text_.find(token); at != std::string::npos; at = text_.find(token, at + 1)) {
        // Only bytes that came from outside are hidden. A token that runs across fixed text leaves
        // its fixed bytes visible.
        for (auto i = at; i < at + token.size(); ++i) hidden[i] = from_outside_[i];
      }
    }
    std::string line;
    for (std::size_t i = 0; i < text_.size(); ++i) {
      if (!hidden[i]) {
        line += text_[i];
      } else if (i == 0 || !hidden[i - 1]) {
        line += "<token>";
      }
    }
    return line;
  }

 private:
  HookLine& add(std::string_view text, bool outside) {
    text_ += text;
    // One flag is added per appended byte, which keeps from_outside_ indexed like text_.
    from_outside_.insert(from_outside_.end(), text.size(), outside);
    return *this;
  }

  std::string text_;
  std::vector<bool> from_outside_;  // one flag per byte of text_
};

}  // namespace

E2eHookDeps production_e2e_hook_deps() {
  return E2eHookDeps{
      .read_env = [](const char* name) { return text::read_env_text(name); },
      .runtime = []() -> tasks::Runtime& { return tasks::shared_runtime(); },
      .print_line = [](std::string_view line) { print_diagnostic_line(line); },
  };
}

std::string default_e2e_origin() { return "https://" + std::string(settings::web_host); }

std::string current_url_text(shell::MainWindowHandle& window) {
  auto address = shell::read_webview_url(*window.webview);
  // The shell's error text is embedded as it is; callers add this text as an outside piece so that
  // it gets masked.
  if (!address) return "<url error: " + address.error().text + ">";
  return std::string(address->href());
}

bool is_on_sign_in_page(shell::MainWindowHandle& window) {
  auto address = shell::read_webview_url(*window.webview);
  // An unreadable address counts as the sign-in page, so it leads to the retry or to "still signed
  // out".
  return !address || text::starts_with_text(address->path(), "/auth");
}

void start_e2e_session(shell::MainWindowHandle& window, const E2eHookDeps& deps) {
  const auto variable = deps.read_env(e2e_auth_session_variable);
  if (!variable) return;
  std::string token = text::trim_whitespace(*variable);
  // An absent or blank token switches the hook off.
  if (token.empty()) return;

  // The task is started even when storing the cookie fails, because the cookie written from the
  // page may still sign in. The error is printed afterwards.
  std::optional<std::string> cookie_error;
  if (auto stored = shell::set_webview_cookie(*window.webview, make_session_cookie(token));
      !stored) {
    cookie_error = stored.error().text;
  }

  std::string app_url = session_origin(deps) + "/app";
  E2eSessionTask task{
      .window = shell::clone_window_handle(window),
      .app_url = std::move(app_url),
      .token = token,
      .print_line = deps.print_line,
  };
  tasks::spawn_detached_task(run_e2e_session(std::move(task)), deps.runtime());

  if (cookie_error) {
    // The shell error is an outside piece, since it may carry the token.
    deps.print_line(
        HookLine("failed to set auth_session cookie: ").outside(*cookie_error).masked(token));
  }
}

void start_e2e_session(shell::MainWindowHandle& window) {
  start_e2e_session(window, production_e2e_hook_deps());
}

tasks::Task run_e2e_session(E2eSessionTask task) {
  auto& window = task.window;
  // Every line of the task is masked with the token before it is printed.
  auto print = [&task](const HookLine& line) { task.print_line(line.masked(task.token)); };

  co_await tasks::sleep_for(3);
  // A parse failure or a failed navigation is ignored, and the check below still runs.
  if (auto address = url::parse_url(task.app_url)) {
    (void)shell::navigate_webview(*window.webview, *address);
  }

  co_await tasks::sleep_for(12);
  // Any path that does not begin with "/auth" counts as signed in, and the task ends.
  if (!is_on_sign_in_page(window)) {
    print(HookLine("signed in via set_cookie (").outside(current_url_text(window)).fixed(")"));
    co_return;
  }
  print(HookLine("set_cookie did not sign in (")
            .outside(current_url_text(window))
            .fixed("); writing cookie from page"));

  // Matches make_session_cookie except for HttpOnly, which a document.cookie write cannot set.
  const std::string page_cookie = "auth_session=" + task.token + "; domain=." +
                                  std::string(settings::service_domain) +
                                  "; path=/; secure; samesite=lax";
  // location.replace reloads the app address so that the new cookie is sent.
  std::string script = "document.cookie = " + text::quote_text_literal(page_cookie) +
                       "; location.replace(" + text::quote_text_literal(task.app_url) + ");";
  // Out of the page's reach: its own scripts may have replaced the cookie setter.
  (void)shell::evaluate_script(*window.webview, std::move(script), shell::ScriptWorld::isolated);

  co_await tasks::sleep_for(12);
  // This is the last check; the task reports its outcome and ends.
  const bool signed_out = is_on_sign_in_page(window);
  print(HookLine("after page cookie: ")
            .fixed(signed_out ? "still signed out" : "signed in")
            .fixed(" (")
            .outside(current_url_text(window))
            .fixed(")"));
}

}  // namespace plovix
