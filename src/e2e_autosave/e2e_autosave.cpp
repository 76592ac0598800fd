/*
 * Builds a bookmark save request from environment settings, turns it into a page script and runs
 * that script in the web view from a detached task. start_e2e_autosave reads the variables, builds
 * the request and the script, and spawns run_e2e_autosave. That task waits, hands the script to an
 * isolated script world, then polls the address fragment for the marker the script writes. The
 * script and the poll loop share only the "plovix-e2e=" text, so changing it in one place and not
 * the other means no outcome is ever found.
 */
#include "src/e2e_autosave/e2e_autosave.h"

#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/text/text.h"
#include "platform/url/url.h"

namespace plovix {

namespace {

constexpr const char* default_title = "Linux desktop e2e save";
// Must match the 'plovix-e2e=' literals inside the script. fragment() comes without the "#", so a
// prefix test is enough.
constexpr const char* marker = "plovix-e2e=";
// The count of one-second polls. The final message writes "15s" as separate text.
constexpr int poll_limit = 15;

// The value as read when it is not blank, else the fallback.
std::string value_or_default(const std::optional<std::string>& value, std::string fallback) {
  // Only whitespace counts as blank. A non-blank value comes back untrimmed, so " Title " keeps
  // its spaces.
  if (value && !text::trim_whitespace(*value).empty()) return *value;
  return fallback;
}

}  // namespace

E2eSaveRequest make_e2e_save_request(std::string_view save_url, std::string_view title,
                                     std::string_view origin,
                                     const std::optional<std::string>& stamp) {
  std::vector<std::string> tags{"qa-linux-desktop"};
  // Only an empty stamp is skipped: "42" adds "run-42", but " " adds "run- ".
  if (stamp && !stamp->empty()) tags.push_back("run-" + *stamp);

  // nlohmann's objects are std::maps: dump() writes their keys in byte order.
  nlohmann::json bookmark = {
      {"isReadLater", true},
      {"tags", tags},
      {"title", std::string(title)},
      {"url", std::string(save_url)},
  };
  // The bookmark becomes entry "0" of a batch, to match the "?batch=1" query on the address.
  const nlohmann::json body = {{"0", {{"json", bookmark}}}};
  return E2eSaveRequest{
      // Inputs are valid UTF-8; replacing keeps the writer from throwing on anything else.
      .body = body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace),
      .address = std::string(text::trim_trailing_char(origin, '/')) +
                 "/api/trpc/bookmarks.create?batch=1",
  };
}

// The body goes in as a quoted literal and is parsed and then stringified again for sending. The
// request is synchronous (third argument false), so its status is known before the function
// returns, and withCredentials sends the page's cookies. Success needs a 2xx status and '"result"'
// in the response. Otherwise the fragment carries the status and the first 240 characters of the
// response, URI-encoded, for example "fail-401-...", and a thrown error gives "error-...".
std::string make_e2e_autosave_script(const E2eSaveRequest& request) {
  return "(function() {\n"
         "  try {\n"
         "    var body = JSON.parse(" + text::quote_text_literal(request.body) + ");\n"
         "    var xhr = new XMLHttpRequest();\n"
         "    xhr.open(\"POST\", " + text::quote_text_literal(request.address) + ", false);\n"
         "    xhr.withCredentials = true;\n"
         "    xhr.setRequestHeader(\"Content-Type\", \"application/json\");\n"
         "    xhr.send(JSON.stringify(body));\n"
         "    if (xhr.status >= 200 && xhr.status < 300 &&\n"
         "        xhr.responseText.indexOf('\"result\"') !== -1) {\n"
         "      location.hash = 'plovix-e2e=ok';\n"
         "      return \"ok\";\n"
         "    }\n"
         "    location.hash = 'plovix-e2e=fail-' + xhr.status + '-' +\n"
         "        encodeURIComponent(xhr.responseText.slice(0, 240));\n"
         "    return \"fail\";\n"
         "  } catch (e) {\n"
         "    location.hash = 'plovix-e2e=error-' + encodeURIComponent(String(e).slice(0, 240));\n"
         "    return \"err\";\n"
         "  }\n"
         "})()";
}

void start_e2e_autosave(shell::MainWindowHandle& window, const E2eHookDeps& deps) {
  const auto variable = deps.read_env(e2e_save_url_variable);
  // An absent or blank save address switches the hook off.
  if (!variable) return;
  const std::string save_url = text::trim_whitespace(*variable);
  if (save_url.empty()) return;
  const std::string title = value_or_default(deps.read_env(e2e_save_title_variable), default_title);
  const std::string origin =
      value_or_default(deps.read_env(e2e_origin_variable), default_e2e_origin());
  // The stamp is passed on untrimmed.
  const std::optional<std::string> stamp = deps.read_env(e2e_stamp_variable);

  E2eAutosaveTask task{
      .window = shell::clone_window_handle(window),
      .script = make_e2e_autosave_script(make_e2e_save_request(save_url, title, origin, stamp)),
      .print_line = deps.print_line,
  };
  // The starter returns at once; nothing here waits for the task or cancels it.
  tasks::spawn_detached_task(run_e2e_autosave(std::move(task)), deps.runtime());
}

void start_e2e_autosave(shell::MainWindowHandle& window) {
  start_e2e_autosave(window, production_e2e_hook_deps());
}

tasks::Task run_e2e_autosave(E2eAutosaveTask task) {
  auto& window = task.window;
  auto print = [&task](std::string_view rest) {
    task.print_line("plovix e2e: autosave " + std::string(rest));
  };

  // The script is evaluated only after this wait.
  co_await tasks::sleep_for(55);
  // Read once: the last line names the page the script was handed to.
  const std::string address_text = current_url_text(window);
  print("eval on " + address_text);
  // Out of the page's reach: its own scripts may have replaced XMLHttpRequest or JSON.
  if (auto handed = shell::evaluate_script(*window.webview, std::move(task.script),
                                           shell::ScriptWorld::isolated);
      !handed) {
    // When evaluation fails, no polling is done.
    print("eval failed: " + handed.error().text);
    co_return;
  }

  for (int polls = 0; polls < poll_limit;) {
    // The count goes up before any continue, so an unreadable address or a fragment without the
    // marker still uses up one of the polls.
    ++polls;
    co_await tasks::sleep_for(1);
    auto address = shell::read_webview_url(*window.webview);
    if (!address) continue;
    const auto fragment = address->fragment();
    if (!fragment || !text::starts_with_text(*fragment, marker)) continue;
    // Prints what follows the marker, such as "ok" or "fail-401-...".
    print(fragment->substr(std::string_view(marker).size()));
    co_return;
  }
  // Reached only after every poll has passed without the marker.
  print("reported nothing within 15s (script did not run on " + address_text + ")");
}

}  // namespace plovix
