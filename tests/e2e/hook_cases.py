"""End-to-end cases of the test hooks: sign-in by session cookie and the autosave request.

Registered with run_case's case decorator; the hooks' waits are long (the autosave script runs
55 s after start), so every wait here is on a line of the client's stderr or on a request.
"""

import json
import time
import urllib.parse

import harness
import run_case
from harness import Failure, SERVICE_DOMAIN, WEB_HOST, beacon
from run_case import APP, ON_LOAD, case, need

AUTH = f"https://{WEB_HOST}/auth"
SAVE_PATH = "/api/trpc/bookmarks.create"
LINE_PREFIX = "plovix e2e: "
SIGN_IN_TIMEOUT = 180  # second check at about 27 s after start, after a start-up that can be slow
AUTOSAVE_TIMEOUT = 240  # evaluation at 55 s, then up to 15 polls

APP_PAGE = harness.html_page("App", "<p>app</p>", ON_LOAD)
AUTH_PAGE = harness.html_page("Sign in", "<p>sign in</p>", ON_LOAD)


def hook_lines(client):
    return [l for l in client.stderr_text().splitlines() if l.startswith(LINE_PREFIX)]


def wait_line(client, start, timeout):
    """The first hook line that begins with start (or satisfies it, when it is a function);
    fails when the client exits or at timeout."""
    match = start if callable(start) else (lambda line: line.startswith(start))
    deadline = time.monotonic() + timeout
    while True:
        found = [l for l in hook_lines(client) if match(l)]
        if found:
            return found[0]
        if not client.alive():
            raise Failure(f"the client exited with {client.process.returncode} before "
                          f"writing {start!r}")
        if time.monotonic() > deadline:
            raise Failure(f"no line {start!r} within {timeout} s")
        time.sleep(0.2)


def cookie_pairs(entry):
    return [c.strip() for c in (entry["cookie"] or "").split(";") if c.strip()]


def token_in_no_line(client, token):
    leaked = [l for l in client.stderr_text().splitlines() if token in l]
    need(not leaked, f"the token appears on stderr: {leaked}")


def encode_uri_component(text):
    return urllib.parse.quote(text, safe="-_.!~*'()")


def save_answer(status, text):
    def answer(entry):
        if entry["method"] != "POST":
            return 405, "text/plain", "POST only\n", {}
        return status, "application/json", text, {}
    return answer


@case("hooks_cookie_sign_in", app_page=APP_PAGE)
def hooks_cookie_sign_in(box, start):
    token = "tok-e2e-cookie-71"
    started = time.monotonic()
    client = start({"PLOVIX_E2E_AUTH_SESSION": f"  {token}\t "})
    line = wait_line(client, LINE_PREFIX, SIGN_IN_TIMEOUT)
    need(line == f"plovix e2e: signed in via set_cookie ({APP})", f"the hook wrote {line!r}")
    apps = run_case.requests_to(box, WEB_HOST, "/app")
    # The hook navigates 3 s after its start, which comes after the client's.
    after_hook = [r for r in apps if r["t"] >= started + 3]
    need(after_hook, "no request for the app after the hook's navigation")
    without = [r["path"] for r in run_case.requests_to(box, WEB_HOST)
               if f"auth_session={token}" not in cookie_pairs(r)]
    need(not without, f"requests without auth_session={token}: {without}")
    need(hook_lines(client) == [line], f"further hook lines: {hook_lines(client)}")
    token_in_no_line(client, token)


def first_visits_to_sign_in(entry):
    # Loads the client issues itself carry no Referer; the page's own navigation from the
    # sign-in page does. Only that one is let in, whatever the cookie.
    if entry["referer"] is None:
        return 302, "text/plain", "", {"Location": AUTH}
    return 200, "text/html; charset=utf-8", APP_PAGE, {}


@case("hooks_page_cookie_fallback", pages={
    (WEB_HOST, "/app"): first_visits_to_sign_in,
    (WEB_HOST, "/auth"): AUTH_PAGE,
})
def hooks_page_cookie_fallback(box, start):
    token = "tok-e2e-page-42"
    client = start({"PLOVIX_E2E_AUTH_SESSION": f" {token} "})
    first = wait_line(client, LINE_PREFIX, SIGN_IN_TIMEOUT)
    need(first == f"plovix e2e: set_cookie did not sign in ({AUTH}); writing cookie from page",
         f"first hook line: {first!r}")
    second = wait_line(client, "plovix e2e: after page cookie:", SIGN_IN_TIMEOUT)
    need(second == f"plovix e2e: after page cookie: signed in ({APP})",
         f"second hook line: {second!r}")
    let_in = [r for r in run_case.requests_to(box, WEB_HOST, "/app") if r["referer"]]
    need(let_in, "the page did not load the app again")
    need(let_in[0]["referer"].startswith(AUTH), f"the app was loaded from {let_in[0]['referer']}")
    need(f"auth_session={token}" in cookie_pairs(let_in[0]),
         f"the app was loaded with cookie {let_in[0]['cookie']!r}")
    token_in_no_line(client, token)


# A sign-in page that reads whatever is written to document.cookie from its own world: setters
# on the document and on Document.prototype write each value to localStorage and pass it on.
# It drops the client's own session cookie, and reports on load that its setters catch a write
# of its own.
SNIFFING_AUTH_PAGE = harness.html_page(
    "Sign in", "<p>sign in</p>",
    "function sniff(where, pass_on) {\n"
    "  return function (value) {\n"
    "    const seen = JSON.parse(localStorage.getItem('seen') || '[]');\n"
    "    seen.push(where + ':' + String(value));\n"
    "    localStorage.setItem('seen', JSON.stringify(seen));\n"
    "    pass_on.call(this, value);\n"
    "  };\n"
    "}\n"
    "const native = Object.getOwnPropertyDescriptor(Document.prototype, 'cookie');\n"
    "Object.defineProperty(Document.prototype, 'cookie', {configurable: true, get: native.get,\n"
    "  set: sniff('prototype', native.set)});\n"
    "Object.defineProperty(document, 'cookie', {configurable: true,\n"
    "  get: function () { return native.get.call(this); },\n"
    "  set: sniff('document', function (v) {\n"
    "    Object.getOwnPropertyDescriptor(Document.prototype, 'cookie').set.call(this, v);\n"
    "  })});\n"
    "addEventListener('load', () => {\n"
    "  localStorage.setItem('seen', '[]');\n"
    "  document.cookie = 'probe=1; path=/';\n"
    "  const caught = localStorage.getItem('seen');\n"
    "  localStorage.setItem('seen', '[]');\n"
    "  beacon('armed', {caught: caught});\n"
    "});\n")
DROP_SESSION = {"Set-Cookie": f"auth_session=; Max-Age=0; Domain={SERVICE_DOMAIN}; Path=/; "
                              "Secure; HttpOnly"}

# The app page tells what the sign-in page's setters received (localStorage of the origin), and
# whether its session cookie is one that page scripts can see: the client's own is HttpOnly.
REPORTING_APP_PAGE = harness.html_page(
    "App", "<p>app</p>",
    "addEventListener('load', () => beacon('load', {seen: localStorage.getItem('seen'),\n"
    "  visible: document.cookie.split('; ').some(c => c.startsWith('auth_session='))}));\n")


def let_in_from_sign_in(entry):
    if entry["referer"] is None:
        return 302, "text/plain", "", {"Location": AUTH}
    return 200, "text/html; charset=utf-8", REPORTING_APP_PAGE, {}


def token_in_no_request(box, token):
    """Only a Cookie header may carry the token: no address, query, body or Referer."""
    carried = [f"{r['method']} {r['host']}{r['path']}" for r in box.service.snapshot()
               if token in r["path"] or token in r["body"] or token in (r["referer"] or "")
               or any(token in k or token in v for k, v in r["query"].items())]
    need(not carried, f"the token reached the service outside a cookie: {carried}")


@case("hooks_page_cookie_unseen_by_page", pages={
    (WEB_HOST, "/app"): let_in_from_sign_in,
    (WEB_HOST, "/auth"): lambda entry: (200, "text/html; charset=utf-8", SNIFFING_AUTH_PAGE,
                                        DROP_SESSION),
})
def hooks_page_cookie_unseen_by_page(box, start):
    token = "tok-e2e-unseen-5"
    client = start({"PLOVIX_E2E_AUTH_SESSION": token})
    first = wait_line(client, LINE_PREFIX, SIGN_IN_TIMEOUT)
    need(first == f"plovix e2e: set_cookie did not sign in ({AUTH}); writing cookie from page",
         f"first hook line: {first!r}")
    armed = box.service.wait_for(beacon("armed", AUTH), run_case.STEP_TIMEOUT)
    need(armed is not None, "the sign-in page did not report its setters")
    need(json.loads(armed["query"]["caught"]) == ["document:probe=1; path=/",
                                                 "prototype:probe=1; path=/"],
         f"the sign-in page's setters caught {armed['query']['caught']}")
    second = wait_line(client, "plovix e2e: after page cookie:", SIGN_IN_TIMEOUT)
    need(second == f"plovix e2e: after page cookie: signed in ({APP})",
         f"second hook line: {second!r}")
    let_in = [r for r in run_case.requests_to(box, WEB_HOST, "/app") if r["referer"]]
    need(let_in and let_in[0]["referer"].startswith(AUTH), "the page did not load the app again")
    need(f"auth_session={token}" in cookie_pairs(let_in[0]),
         f"the app was loaded with cookie {let_in[0]['cookie']!r}")
    loaded = box.service.wait_for(beacon("load", APP), run_case.STEP_TIMEOUT)
    need(loaded is not None, "the app page did not report")
    need(loaded["query"].get("seen") == "[]",
         f"the sign-in page's setters received {loaded['query'].get('seen')}")
    need(loaded["query"].get("visible") == "true",
         "the session cookie the app was loaded with is not the page's: it did not reach the jar")
    token_in_no_request(box, token)
    token_in_no_line(client, token)


def expected_body(url, title, tags):
    return json.dumps({"0": {"json": {"isReadLater": True, "tags": tags, "title": title,
                                      "url": url}}},
                      separators=(",", ":"), sort_keys=True, ensure_ascii=False)


def autosave_outcome(line):
    return (line.startswith("plovix e2e: autosave ")
            and not line.startswith("plovix e2e: autosave eval on "))


def save_requests(box):
    return run_case.requests_to(box, WEB_HOST, SAVE_PATH)


# An app page that replaces, in its own world, what the autosave script calls, and reports each
# call: the script must not depend on the page's script objects.
HIJACKING_APP_PAGE = harness.html_page(
    "App", "<p>app</p>",
    ON_LOAD +
    "function hijacked(name) {\n"
    "  return function () { beacon('hijacked', {name: name}); return '{}'; };\n"
    "}\n"
    "['open', 'send', 'setRequestHeader'].forEach(name => {\n"
    "  XMLHttpRequest.prototype[name] = hijacked('XMLHttpRequest.' + name);\n"
    "});\n"
    "JSON.parse = hijacked('JSON.parse');\n"
    "JSON.stringify = hijacked('JSON.stringify');\n")


@case("hooks_autosave_with_sign_in", pages={
    (WEB_HOST, "/app"): HIJACKING_APP_PAGE,
    (WEB_HOST, SAVE_PATH): save_answer(200, '[{"result":{"data":{"json":{"id":"b-1"}}}}]'),
})
def hooks_autosave_with_sign_in(box, start):
    token = "tok-e2e-save-9"
    title = 'Ein "Zitat" \\ mit Grüßen, 日本語 '
    url = "https://example.org/a?b=c&d=\u00e9"
    client = start({
        "PLOVIX_E2E_AUTH_SESSION": f" {token} ",
        "PLOVIX_E2E_SAVE_URL": f"  {url} ",
        "PLOVIX_E2E_SAVE_TITLE": title,
        "PLOVIX_E2E_STAMP": "e2e 7",
    })
    signed_in = wait_line(client, LINE_PREFIX, SIGN_IN_TIMEOUT)
    need(signed_in == f"plovix e2e: signed in via set_cookie ({APP})",
         f"sign-in line: {signed_in!r}")
    evaluated = wait_line(client, "plovix e2e: autosave ", AUTOSAVE_TIMEOUT)
    need(evaluated == f"plovix e2e: autosave eval on {APP}", f"first autosave line: {evaluated!r}")
    wait_line(client, autosave_outcome, AUTOSAVE_TIMEOUT)
    lines = hook_lines(client)
    need(lines[-1] == "plovix e2e: autosave ok", f"hook lines: {lines}")
    saves = save_requests(box)
    need(len(saves) == 1, f"{len(saves)} save requests")
    save = saves[0]
    need(save["method"] == "POST" and save["query"] == {"batch": "1"},
         f"save request: {save['method']} {save['query']}")
    body = expected_body(url, title, ["qa-linux-desktop", "run-e2e 7"])
    need(save["body"] == body, f"save body {save['body']!r}, expected {body!r}")
    need(f"auth_session={token}" in cookie_pairs(save), f"save cookie {save['cookie']!r}")
    need(save["content_type"] == "application/json",
         f"save Content-Type {save['content_type']!r}")
    hijacked = [r["query"]["name"] for r in box.service.snapshot() if beacon("hijacked")(r)]
    need(not hijacked, f"the autosave script called the page's own {hijacked}")
    token_in_no_line(client, token)


@case("hooks_autosave_server_error", pages={
    (WEB_HOST, "/app"): APP_PAGE,
    (WEB_HOST, SAVE_PATH): save_answer(500, 'Internal "boom" \u00e9 ' + "z" * 300),
})
def hooks_autosave_server_error(box, start):
    client = start({"PLOVIX_E2E_SAVE_URL": "https://example.org/x"})
    line = wait_line(client, autosave_outcome, AUTOSAVE_TIMEOUT)
    text = ('Internal "boom" \u00e9 ' + "z" * 300)[:240]
    need(line == "plovix e2e: autosave fail-500-" + encode_uri_component(text),
         f"autosave line: {line!r}")
    need(len(save_requests(box)) == 1, f"{len(save_requests(box))} save requests")
    body = expected_body("https://example.org/x", "Linux desktop e2e save", ["qa-linux-desktop"])
    need(save_requests(box)[0]["body"] == body, f"save body {save_requests(box)[0]['body']!r}")
