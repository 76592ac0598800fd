#!/usr/bin/env python3
"""End-to-end cases of the real client under Xvfb against the fake service over TLS.

    run_case.py --client PATH [--close-tool PATH] [--keep] CASE

Each run is one case in a namespace of its own; on failure it prints what failed, the
service's request log, the recording browser's addresses and the client's stderr.
"""

import argparse
import json
import os
import subprocess
import sys
import time
import traceback
import urllib.parse

sys.dont_write_bytecode = True  # keep the source tree clean
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
# Case modules import this one by name: let them find the running script, not a second copy.
sys.modules.setdefault("run_case", sys.modules[__name__])
import harness  # noqa: E402
from harness import (Failure, WEB_HOST, SERVICE_DOMAIN, GOOGLE_HOST, OTHER_HOST,  # noqa: E402
                     beacon, hold)

APP = f"https://{WEB_HOST}/app"
# Failure bounds only: each wait ends as soon as what it waits for has happened.
# Failure bounds, not waits: generous, since cases run side by side on a busy machine (a first
# load has been seen to take longer than 80 s there).
LOAD_TIMEOUT = 180  # first load: start-up of a client and its web engine
STEP_TIMEOUT = 60  # anything after it

# The page bridge the shell injects for command calls.
INVOKE_CALL = "window.__PLOVIX__.invoke('plugin:app|version')"
REFUSED_TEXT = "Command plugin:app|version not allowed by ACL"

ON_LOAD = "addEventListener('load', () => beacon('load'));\n"


def then_go(address):
    return ("addEventListener('load', () => beacon('load').then(() => "
            f"{{ location.href = '{address}'; }}));\n")


FRAME_PAGE = harness.html_page("Frame", "<p>third-party frame</p>", ON_LOAD)
ELSEWHERE = harness.html_page("Elsewhere", "<p>must not be shown in the client</p>", ON_LOAD)


def link_app(target=""):
    return harness.html_page(
        "App",
        # The link fills the top-left of the view so that a click at a fixed point hits it.
        f"<a id='out' href='https://{OTHER_HOST}/x' {target} style='display:block;width:600px;"
        "height:400px;background:#36c;color:#fff;font-size:40px'>external link</a>",
        ON_LOAD +
        # After the click's own handling (the opener's script and the link's default action):
        # a command call of the page's own goes to the shell after everything the click sent
        # it and is answered after it, and the held request dies if the view starts a load.
        "window.addEventListener('click', () => setTimeout(() => {\n"
        f"  const answered = Promise.resolve().then(() => {INVOKE_CALL}).catch(() => {{}});\n"
        "  Promise.all([answered, held('after-click')]).then(() => beacon('after-click'));\n"
        "}));\n")


INVOKE_APP = harness.html_page(
    "App", "<p>command call</p>",
    "addEventListener('load', () => {\n"
    "  let call;\n"
    f"  try {{ call = Promise.resolve({INVOKE_CALL}); }}"
    " catch (e) { call = Promise.reject(e); }\n"
    "  call.then(v => beacon('invoke', {outcome: 'resolved', value: JSON.stringify(v)}),\n"
    "            e => beacon('invoke', {outcome: 'rejected',"
    " value: typeof e === 'string' ? e : String(e && e.message !== undefined ? e.message : e)}));\n"
    "});\n")


def base_pages(app_page):
    return {
        (WEB_HOST, "/app"): app_page,
        (WEB_HOST, "/other"): harness.html_page("Other", "<p>override</p>", ON_LOAD),
        (OTHER_HOST, "/frame"): FRAME_PAGE,
        (OTHER_HOST, "/x"): ELSEWHERE,
    }


class Client:
    """The plovix binary, started by us and ended by its PID."""

    def __init__(self, box, binary, extra_env=None):
        env = dict(box.env)
        env.update(extra_env or {})
        self.stderr_path = os.path.join(box.dir, "client.stderr")
        self.stderr = open(self.stderr_path, "w")
        self.process = subprocess.Popen([binary], env=env, stdin=subprocess.DEVNULL,
                                        stdout=self.stderr, stderr=self.stderr,
                                        cwd=box.dir)

    def alive(self):
        return self.process.poll() is None

    def end(self):
        code = harness.end_process(self.process)
        self.stderr.close()
        return code

    def stderr_text(self):
        if not self.stderr.closed:
            self.stderr.flush()
        with open(self.stderr_path, errors="replace") as f:
            return f.read()


def xdotool(box, *args, timeout=STEP_TIMEOUT):
    result = subprocess.run(["xdotool", *args], env=box.env, capture_output=True, text=True,
                            timeout=timeout)
    if result.returncode != 0:
        raise Failure(f"xdotool {' '.join(args)}: {result.stderr.strip()}")
    return result.stdout.strip()


def main_window_id(box):
    # xdotool ends at an X error when a window goes away while it looks at it (the engine's
    # short-lived windows do): the search is then made again.
    deadline = time.monotonic() + STEP_TIMEOUT
    while True:
        try:
            ids = xdotool(box, "search", "--sync", "--onlyvisible", "--name", "^Plovix$").split()
            break
        except Failure as failure:
            if "BadWindow" not in str(failure) or time.monotonic() > deadline:
                raise
    if not ids:
        raise Failure("no visible window named Plovix")
    return ids[0]


def need(condition, message):
    if not condition:
        raise Failure(message)


def wait_load(box, client, href=APP):
    deadline = time.monotonic() + LOAD_TIMEOUT
    entry = None
    while entry is None and client.alive() and time.monotonic() < deadline:
        entry = box.service.wait_for(beacon("load", href), 0.5)
    entry = entry or box.service.wait_for(beacon("load", href), 0)
    if entry is None:
        raise Failure(f"no load beacon from {href}: " +
                      (f"none within {LOAD_TIMEOUT} s" if client.alive()
                       else f"the client exited with {client.process.returncode}"))
    return entry


def requests_to(box, host, path=None):
    return [r for r in box.service.snapshot()
            if r["host"] == host and (path is None or r["path"] == path)]


# ---------------------------------------------------------------------------------------------
# Cases: each takes (box, start) where start(extra_env) launches the client.

CASES = {}


def case(name, app_page=None, pages=None):
    def register(fn):
        CASES[name] = (fn, app_page, pages or {})
        return fn
    return register


@case("loads_web_app", app_page=harness.html_page("App", "<p>app</p>", ON_LOAD))
def loads_web_app(box, start):
    client = start()
    wait_load(box, client)
    first = requests_to(box, WEB_HOST)[0]
    need(first["method"] == "GET" and first["path"] == "/app",
         f"first request to {WEB_HOST} was {first['method']} {first['path']}, not GET /app")
    need(client.alive(), "client exited after loading the page")


CHAIN = {
    # app.plovix.test/app -> plovix.test/root -> accounts.google.test/signin -> app/second
    (SERVICE_DOMAIN, "/root"): harness.html_page(
        "Root", "<p>bare domain</p>", then_go(f"https://{GOOGLE_HOST}/signin")),
    (GOOGLE_HOST, "/signin"): harness.html_page(
        "Sign in", "<p>sign-in provider</p>", then_go(f"https://{WEB_HOST}/second")),
    (WEB_HOST, "/second"): harness.html_page("Second", "<p>second</p>", ON_LOAD),
}


@case("client_cookie",
      app_page=harness.html_page(
          "App", f"<iframe src='https://{OTHER_HOST}/frame' width=300 height=100></iframe>",
          then_go(f"https://{SERVICE_DOMAIN}/root")),
      pages=CHAIN)
def client_cookie(box, start):
    client = start()
    wait_load(box, client, f"https://{WEB_HOST}/second")
    need(box.service.wait_for(lambda r: r["host"] == OTHER_HOST and r["path"] == "/beacon",
                              STEP_TIMEOUT),
         "the third-party frame did not load")
    cookie = "plovix_client=windows-app"

    def has_cookie(r):
        return cookie in [c.strip() for c in (r["cookie"] or "").split(";")]

    service = requests_to(box, WEB_HOST)
    need(service[0]["path"] == "/app", "the first service request was not the web app")
    # The first document sets the cookie, so every later request of the host carries it.
    for host, first_path in ((WEB_HOST, "/app"), (SERVICE_DOMAIN, "/root")):
        later = requests_to(box, host)[1:]
        need(later, f"no request to {host} after its first document")
        missing = [r["path"] for r in later if not has_cookie(r)]
        need(not missing, f"requests to {host} without {cookie}: {missing}")
    need(any(r["path"] == "/second" and has_cookie(r) for r in service),
         "the next page of the web host did not carry the cookie")
    for host in (GOOGLE_HOST, OTHER_HOST):
        seen = requests_to(box, host)
        need(seen, f"no request reached {host}")
        marked = [r["path"] for r in seen if "plovix_client" in (r["cookie"] or "")]
        need(not marked, f"plovix_client was sent to {host}: {marked}")
    need(not harness.read_record(box.record), "an allowed page was handed to the browser")


def click_link(box, client):
    """Clicks the link of link_app once the page has loaded; returns when the page saw it."""
    wait_load(box, client)
    window = main_window_id(box)
    xdotool(box, "mousemove", "--window", window, "200", "150", "click", "1")
    need(box.service.wait_for(hold("after-click"), STEP_TIMEOUT) is not None,
         "the page did not see the click")


def after_release(box, name):
    """Lets the page's held(name) request go and returns its beacon(name) from the same page.

    Judged at that beacon, anything the page started before held(name) has been decided: a
    main-frame load would have cancelled the held request and taken the page away."""
    box.service.release(name)
    after = box.service.wait_for(beacon(name), STEP_TIMEOUT)
    need(after is not None, f"the page did not report {name}: it is gone or its view moved")
    held_from = box.service.wait_for(hold(name), 0)["query"]["href"]
    need(after["query"]["href"] == held_from,
         f"the view moved from {held_from} to {after['query']['href']}")
    return after


@case("external_link", app_page=link_app())
def external_link(box, start):
    client = start()
    click_link(box, client)
    expect_handed_off(box, f"https://{OTHER_HOST}/x", release="after-click")
    loads = [r["query"]["href"] for r in box.service.snapshot() if beacon("load")(r)]
    need(loads == [APP], f"pages loaded: {loads}")


@case("scripted_navigation_refused",
      app_page=harness.html_page(
          "App", "<p>app</p>",
          f"addEventListener('load', () => beacon('load').then(() => {{\n"
          f"  location.href = 'https://{OTHER_HOST}/x';\n"
          "  held('after-navigation').then(() => beacon('after-navigation'));\n"
          "}));\n"))
def scripted_navigation_refused(box, start):
    # A navigation started by the page's own script, not by a click.
    client = start()
    wait_load(box, client)
    expect_handed_off(box, f"https://{OTHER_HOST}/x", release="after-navigation")


@case("blank_target_link_opens_in_browser", app_page=link_app("target='_blank'"))
def blank_target_link_opens_in_browser(box, start):
    # The engine's new-window request goes through the policy: the browser gets it once.
    client = start()
    click_link(box, client)
    expect_handed_off(box, f"https://{OTHER_HOST}/x", release="after-click")
    need(client.alive(), "client exited")


def wait_handed_off(box, timeout):
    """Returns once the recording browser has received its first address."""
    deadline = time.monotonic() + timeout
    while not harness.read_record(box.record):
        if time.monotonic() > deadline:
            raise Failure(f"the browser received nothing within {timeout} s")
        time.sleep(0.05)


def expect_handed_off(box, address, timeout=STEP_TIMEOUT, release=None):
    """The browser receives address exactly once and the web view never asks for it.

    With release, the page holds held(release) until the hand-off has reached the browser,
    and the checks are judged at its beacon(release) after it (see after_release), which is
    returned: a navigation that went on would have cancelled it. Without, they are judged at
    the first hand-off: only as late as the caller has waited before."""
    wait_handed_off(box, max(timeout, STEP_TIMEOUT))
    after = after_release(box, release) if release is not None else None
    record = harness.settled_record(box)
    need(record == [address], f"the browser received {record}, not {address} once")
    host = urllib.parse.urlsplit(address).hostname
    seen = [r["path"] for r in requests_to(box, host)]
    need(not seen, f"the web view still requested {seen} from {host}")
    return after


@case("iframe_in_place",
      app_page=harness.html_page(
          "App", f"<iframe src='https://{OTHER_HOST}/frame' width=400 height=200></iframe>",
          ON_LOAD))
def iframe_in_place(box, start):
    client = start()
    wait_load(box, client)
    need(requests_to(box, OTHER_HOST, "/frame"), "the frame's request never reached the server")
    need(box.service.wait_for(beacon("load", f"https://{OTHER_HOST}/frame"), STEP_TIMEOUT),
         "the frame did not load")
    # A frame wrongly put to the hook is handed off at its answer, before its document runs.
    record = harness.settled_record(box)
    need(not record, f"the browser received {record}")


def start_url_case(value, expected_href):
    def run(box, start):
        client = start({"PLOVIX_START_URL": value})
        # The shell issues the window's load and the override at start-up, before either can
        # send a request, and the last one replaces the other: the page's load is the end.
        wait_load(box, client, expected_href)
        loads = [r["query"]["href"] for r in box.service.snapshot() if beacon("load")(r)]
        need(loads[-1] == expected_href, f"the view ended at {loads[-1]}")
        # The update check, five seconds after start, may fall inside a slow first load: its
        # request and its lines are the updater's, not the view's.
        unexpected = [f"{r['host']}{r['path']}" for r in box.service.snapshot()
                      if r["host"] != harness.UPDATE_HOST
                      and r["path"] not in ("/app", "/other", "/beacon", "/favicon.ico")]
        need(not unexpected, f"unexpected requests: {unexpected}")
        record = harness.read_record(box.record)
        need(not record, f"the browser received {record}")
        need(client.alive(), "client exited")
        # Ignored values and successful hand-offs are silent.
        lines = [l for l in client.stderr_text().splitlines()
                 if l.startswith("plovix") and not l.startswith("plovix-updater: ")]
        need(not lines, f"unexpected diagnostics: {lines}")
    return run


START_URL_CASES = [
    # (name, value, where the view ends); the parser itself strips surrounding spaces
    ("honoured", f"https://{WEB_HOST}/other", f"https://{WEB_HOST}/other"),
    ("spaces_around", f"  https://{WEB_HOST}/other\t", f"https://{WEB_HOST}/other"),
    ("relative", "/relative", APP),
    ("empty", "", APP),
    ("not_a_url", "not a url", APP),
]
for _name, _value, _href in START_URL_CASES:
    case(f"start_url_{_name}",
         app_page=harness.html_page("App", "<p>app</p>", ON_LOAD))(start_url_case(_value, _href))


@case("start_url_refused_host", app_page=harness.html_page("App", "<p>app</p>", ON_LOAD))
def start_url_refused_host(box, start):
    client = start({"PLOVIX_START_URL": f"https://{OTHER_HOST}/x"})
    wait_handed_off(box, LOAD_TIMEOUT)
    need(client.alive(), "client exited")
    lines = [l for l in client.stderr_text().splitlines() if l.startswith("plovix")]
    need(not lines, f"unexpected diagnostics: {lines}")
    # No page follows the refusal, so nothing later comes from the view: the checks that it
    # sent nothing are judged once the client has ended.
    close_client(box, client)
    expect_handed_off(box, f"https://{OTHER_HOST}/x")


@case("remote_command_refused", app_page=INVOKE_APP)
def remote_command_refused(box, start):
    client = start()
    entry = box.service.wait_for(beacon("invoke"), LOAD_TIMEOUT)
    need(entry is not None, "the page did not report the command's outcome"
         + ("" if client.alive() else " (client exited)"))
    outcome = (entry["query"].get("outcome"), entry["query"].get("value"))
    need(outcome == ("rejected", REFUSED_TEXT), f"the command call gave {outcome}")


@case("local_command_allowed", app_page=harness.html_page("App", "<p>app</p>", ON_LOAD))
def local_command_allowed(box, start):
    # A page that only the test build embeds calls the command and reports to the service.
    client = start({"PLOVIX_START_URL": "plovix://localhost/invoke.html"})
    entry = box.service.wait_for(beacon("local-invoke"), LOAD_TIMEOUT)
    need(entry is not None, "the local page did not report the command's outcome"
         + ("" if client.alive() else " (client exited)"))
    outcome = (entry["query"].get("outcome"), entry["query"].get("value"))
    need(outcome == ("resolved", json.dumps("1.1.5")), f"the command call gave {outcome}")


@case("close_ends_process", app_page=harness.html_page("App", "<p>app</p>", ON_LOAD))
def close_ends_process(box, start):
    client = start()
    wait_load(box, client)
    close_client(box, client)


def close_client(box, client):
    """Closes the main window the way a window manager does; the client ends with code 0."""
    window = main_window_id(box)
    subprocess.run([box.close_tool, window], env=box.env, check=True, timeout=STEP_TIMEOUT)
    try:
        code = client.process.wait(STEP_TIMEOUT)
    except subprocess.TimeoutExpired:
        raise Failure(f"the process still runs {STEP_TIMEOUT} s after its window was closed")
    need(code == 0, f"the process ended with exit code {code}")


# Cases of other modules register with the same decorator, through this module.
sys.modules.setdefault("run_case", sys.modules[__name__])
import hook_cases  # noqa: E402,F401  (registers its cases)
import security_cases  # noqa: E402,F401


def main():
    if sys.argv[1:] == ["--list"]:
        print("\n".join(CASES))
        return
    parser = argparse.ArgumentParser()
    parser.add_argument("--client", required=True)
    parser.add_argument("--close-tool")
    parser.add_argument("--keep", action="store_true", help="keep the case's folder")
    parser.add_argument("case", choices=sorted(CASES))
    args = parser.parse_args()
    args.client = os.path.abspath(args.client)
    if not os.access(args.client, os.X_OK):
        harness.log(f"no client binary at {args.client}")
        sys.exit(1)
    fn, app_page, pages = CASES[args.case]
    all_pages = base_pages(app_page)
    all_pages.update(pages)
    box = harness.Sandbox(all_pages, keep=args.keep)
    box.close_tool = args.close_tool
    clients = []

    def start(extra_env=None):
        client = Client(box, args.client, extra_env)
        clients.append(client)
        return client

    ok = False
    began = time.monotonic()
    try:
        fn(box, start)
        ok = True
    except (Failure, subprocess.TimeoutExpired) as failure:
        harness.log(f"FAILED {args.case}: {failure}")
    except Exception:
        harness.log(f"FAILED {args.case}: the test itself broke")
        traceback.print_exc()
    finally:
        processes = [] if ok else harness.describe_processes()
        for client in clients:
            client.end()
        if not ok:
            harness.log("--- processes at the failure (pid, parent, state, CPU, age, wait, name) ---")
            for line in processes:
                harness.log(line)
            harness.log("--- service requests (seconds after the case began, host path cookie) ---")
            for r in box.service.snapshot():
                harness.log(f"{r['t'] - began:7.3f} {r['method']} {r['host']}{r['path']} "
                            f"{r['query'] or ''} cookie={r['cookie']!r}")
            harness.log(f"{time.monotonic() - began:7.3f} failed")
            harness.log(f"--- browser record: {harness.read_record(box.record)}")
            for client in clients:
                harness.log("--- client stderr ---")
                harness.log(client.stderr_text().rstrip())
        box.close()
    if ok:
        harness.log(f"passed {args.case}")
    sys.exit(0 if ok else 1)


if __name__ == "__main__":
    main()
