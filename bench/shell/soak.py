#!/usr/bin/env python3
"""Soak benchmark: the UI process's memory over many rounds of service pages.

    soak.py [--build-dir build-e2e] [--client P] [--rounds 1500] [--every 25]
            [--max-seconds 3600] [--modes refuse,peer] [--heaptrack DIR] [--env N=V] [--samples]

Needs root (a private network and mount namespace, as the end-to-end tests). One round is one
service page with a third-party frame that navigates itself; in the mode "refuse" the page
also navigates the top to a host the client refuses and hands to the (recording) default
browser. The page goes on to the next round's page once the frame's new request has arrived,
without waiting for its own hand-off (it may go on while the client is still handing the
address over, as any page may); the next round goes on only once that address has reached the
browser. The mode "peer" runs the same rounds without the refused navigation. Each mode runs
one fresh client in the same sandbox, one after the other.

Rounds wait on events, never on timers: the page's request to go on is answered only when the
service has seen what the rounds must do. Memory is read from
/proc/PID/smaps_rollup of the client's own process (the UI process) every --every rounds.
Per mode it prints RSS and PSS at the start (first page), at the half and at the end, and the
least-squares slope per round over the second half; --samples prints every sample.

--heaptrack DIR runs each client under heaptrack, with its recordings in DIR (read them with
heaptrack_print); memory read then includes heaptrack's own share of the process. Add
--env Malloc=1 so that the engine allocates through malloc, where heaptrack sees it.
Bounded: each mode stops after --rounds rounds or --max-seconds, whichever comes first, and a
round that does not go on within its failure bound ends the mode with a report of where.
"""

import argparse
import os
import shutil
import signal
import subprocess
import sys
import threading
import time
import urllib.parse

HERE = os.path.dirname(os.path.abspath(__file__))
sys.dont_write_bytecode = True  # keep the source tree clean
sys.path.insert(0, os.path.join(HERE, "..", "..", "tests", "e2e"))
import harness  # noqa: E402

FRAME_HOST = harness.EVIL_HOST  # the third-party frame
REFUSED_HOST = harness.OTHER_HOST  # a host the client hands to the default browser
ROUND_TIMEOUT = 60.0  # failure bound of one round
LOAD_TIMEOUT = 300.0  # failure bound of the first page (heaptrack on a busy machine is slow)
END_GRACE = 30.0  # a client under heaptrack needs a while to write its last records


def round_page(run, n, refuse):
    """The service page of round n: a navigating third-party frame, then (refuse) a refused
    top-level navigation, then the next round's page once the service says so."""
    frame = f"https://{FRAME_HOST}/frame?" + urllib.parse.urlencode({"run": run, "n": n})
    refused = f"https://{REFUSED_HOST}/refused?" + urllib.parse.urlencode({"run": run, "n": n})
    step = urllib.parse.urlencode({"run": run, "n": n})
    following = "/soak?" + urllib.parse.urlencode({"run": run, "n": n + 1})
    script = (
        "addEventListener('load', () => {\n"
        f"  fetch('/go?{step}', {{cache: 'no-store'}}).then(r => {{\n"
        f"    if (r.status === 204) location.href = '{following}';\n"
        "  });\n"
        + (f"  location.href = '{refused}';\n" if refuse else "")
        + "});\n")
    body = (f"<main style='font:16px sans-serif;padding:24px'><h1>Round {n}</h1>"
            + "".join(f"<p><a href='#item{i}'>Bookmark {i}</a> &mdash; a saved page</p>"
                      for i in range(10))
            + f"<iframe src='{frame}' width='400' height='120'></iframe></main>")
    return harness.html_page(f"Round {n}", body, script)


FRAME_FIRST = harness.html_page(
    "Frame", "<p>third-party frame</p>",
    "addEventListener('load', () => { location.replace('/moved' + location.search); });\n")
FRAME_MOVED = harness.html_page("Frame", "<p>third-party frame, moved</p>")


class Rounds:
    """What the service has seen of the current run, and the gate between rounds."""

    def __init__(self):
        self.changed = threading.Condition()
        self.run = None
        self.refuse = False
        self.limit = 0
        self.moved = set()  # rounds whose frame has made its second request
        self.handed = set()  # rounds whose refused address reached the browser
        self.stray = []  # browser addresses of no round of this run
        self.done = 0  # rounds let through to the next page
        self.last_page = -1  # the last round whose page was served
        self.failure = None

    def start(self, run, refuse, limit):
        with self.changed:
            self.run, self.refuse, self.limit = run, refuse, limit
            self.moved, self.handed, self.stray = set(), set(), []
            self.done, self.last_page, self.failure = 0, -1, None

    def _round_of(self, query):
        if query.get("run") != self.run:
            return None
        try:
            return int(query.get("n", ""))
        except ValueError:
            return None

    def page(self, entry):
        with self.changed:
            n = (self._round_of(entry["query"]) if entry["path"] == "/soak" else 0) or 0
            self.last_page = max(self.last_page, n)
            return 200, "text/html; charset=utf-8", round_page(self.run, n, self.refuse), {}

    def frame_moved(self, entry):
        with self.changed:
            n = self._round_of(entry["query"])
            if n is not None:
                self.moved.add(n)
                self.changed.notify_all()
        return 200, "text/html; charset=utf-8", FRAME_MOVED, {}

    def browser_got(self, address):
        parsed = urllib.parse.urlsplit(address)
        query = dict(urllib.parse.parse_qsl(parsed.query))
        with self.changed:
            n = self._round_of(query) if parsed.hostname == REFUSED_HOST else None
            if n is None:
                self.stray.append(address)
            else:
                self.handed.add(n)
            self.changed.notify_all()

    def go(self, entry):
        """Answered once round n's frame has moved and the previous round's refused address
        has reached the browser (the last round waits for its own too); 204 sends the page
        on. The page does not wait for its own hand-off: it may go on while the client is
        still handing the address over."""
        with self.changed:
            n = self._round_of(entry["query"])
            if n is None:
                return 404, "text/plain", "no such round\n", {}
            checked = [m for m in ((n - 1, n) if n + 1 >= self.limit else (n - 1,)) if m >= 0]

            def ready():
                return n in self.moved and (not self.refuse or
                                            all(m in self.handed for m in checked))

            if not self.changed.wait_for(ready, ROUND_TIMEOUT):
                missing = [m for m in checked if self.refuse and m not in self.handed]
                self.failure = (f"round {n}: frame moved {n in self.moved}, refused address "
                                f"of round(s) {missing} not at the browser")
                self.changed.notify_all()
                return 503, "text/plain", "round incomplete\n", {}
            self.done = max(self.done, n + 1)
            self.changed.notify_all()
            if self.done >= self.limit:
                return 409, "text/plain", "enough\n", {}
            return 204, "text/plain", "", {}

    def wait_done(self, rounds, deadline):
        """Waits until `rounds` rounds have gone on, a round failed, no round went on for a
        round's failure bound, or the deadline passed."""
        with self.changed:
            while self.done < rounds and not self.failure:
                before = self.done
                left = min(ROUND_TIMEOUT * 2, deadline - time.monotonic())
                if left <= 0 or not self.changed.wait_for(
                        lambda: self.done > before or self.failure, left):
                    break
            return self.done, self.failure

    def stalled(self):
        """Where a round that never asked to go on stopped."""
        with self.changed:
            if self.last_page < self.done:
                return f"the page of round {self.done} was never requested"
            return f"round {self.done}'s page was served but never asked to go on"


def read_browser_fifo(fifo, rounds):
    """Lines the recording browser writes to the FIFO, one address a line."""
    fd = os.open(fifo, os.O_RDWR)  # a writer of our own: no end of file between launches
    pending = b""
    while True:
        chunk = os.read(fd, 4096)
        if not chunk:
            return
        pending += chunk
        while b"\n" in pending:
            line, pending = pending.split(b"\n", 1)
            rounds.browser_got(line.decode(errors="replace"))


def make_home(box, run_dir):
    """A fresh HOME for one client, with the sandbox's recording default browser."""
    env = dict(box.env)
    home = os.path.join(run_dir, "home")
    paths = {"XDG_DATA_HOME": ".local/share", "XDG_CONFIG_HOME": ".config",
             "XDG_CACHE_HOME": ".cache"}
    for key, sub in paths.items():
        os.makedirs(os.path.join(home, sub), exist_ok=True)
        env[key] = os.path.join(home, sub)
    shutil.copytree(os.path.join(box.env["XDG_DATA_HOME"], "applications"),
                    os.path.join(env["XDG_DATA_HOME"], "applications"))
    shutil.copy(os.path.join(box.env["XDG_CONFIG_HOME"], "mimeapps.list"),
                env["XDG_CONFIG_HOME"])
    env["HOME"] = home
    return env


def memory_kib(pid):
    """Rss and Pss of one process, in KiB."""
    values = {}
    with open(f"/proc/{pid}/smaps_rollup") as f:
        for line in f:
            key, _, rest = line.partition(":")
            if key in ("Rss", "Pss"):
                values[key] = int(rest.split()[0])
    return values["Rss"], values["Pss"]


def counts(pid):
    """Open descriptors, threads, and children that have ended but were never reaped."""
    fds = len(os.listdir(f"/proc/{pid}/fd"))
    with open(f"/proc/{pid}/status") as f:
        threads = next(int(line.split()[1]) for line in f if line.startswith("Threads:"))
    zombies = 0
    for child in harness.process_tree(pid):
        if child != pid and harness.is_zombie(child):
            zombies += 1
    return fds, threads, zombies


def ui_process(root, binary):
    """The client's own process: root itself, or the one below it (heaptrack) running it."""
    real = os.path.realpath(binary)
    for pid in harness.process_tree(root):
        try:
            if os.path.realpath(f"/proc/{pid}/exe") == real:
                return pid
        except OSError:
            continue
    return None


def slope(points):
    """Least-squares slope of (x, y) points."""
    n = len(points)
    if n < 2:
        return float("nan")
    mx = sum(x for x, _ in points) / n
    my = sum(y for _, y in points) / n
    sxx = sum((x - mx) ** 2 for x, _ in points)
    return sum((x - mx) * (y - my) for x, y in points) / sxx if sxx else float("nan")


def soak(box, rounds_state, mode, args, binary):
    run = f"{mode}-{int(time.time())}"
    run_dir = os.path.join(box.dir, run)
    os.makedirs(run_dir)
    env = make_home(box, run_dir)
    env.update(args.env)
    argv = [binary]
    if args.heaptrack:
        os.makedirs(args.heaptrack, exist_ok=True)
        argv = ["heaptrack", "-o", os.path.join(os.path.abspath(args.heaptrack),
                                                f"heaptrack.{mode}"), binary]
    rounds_state.start(run, mode == "refuse", args.rounds)
    stderr = open(os.path.join(run_dir, "client.stderr"), "w")
    started = time.monotonic()
    process = subprocess.Popen(argv, env=env, stdin=subprocess.DEVNULL, stdout=stderr,
                               stderr=stderr, cwd=run_dir)
    samples = []  # (round, seconds, rss KiB, pss KiB, fds, threads, zombies)
    failure = None
    try:
        first = box.service.wait_for(
            lambda r: r["path"] == "/go" and r["query"].get("run") == run, LOAD_TIMEOUT)
        if first is None:
            raise harness.Failure(f"{mode}: the first page did not load within {LOAD_TIMEOUT} s")
        pid = ui_process(process.pid, binary)
        if pid is None:
            raise harness.Failure(f"{mode}: no process runs {binary}")
        deadline = started + args.max_seconds
        target = 0
        while target <= args.rounds:
            try:
                done, failure = rounds_state.wait_done(target, deadline)
            except KeyboardInterrupt:  # by hand: report what there is
                failure = f"interrupted at round {rounds_state.done} of {args.rounds}"
                break
            if failure or done < target:
                if not failure:
                    why = ("the time limit" if time.monotonic() >= deadline
                           else f"a stall ({rounds_state.stalled()})")
                    failure = f"stopped at round {done} of {args.rounds} by {why}"
                break
            rss, pss = memory_kib(pid)
            samples.append((done, time.monotonic() - started, rss, pss, *counts(pid)))
            if args.samples:
                print(f"  {mode:7} round {done:5}  rss {rss / 1024:7.1f} MiB  "
                      f"pss {pss / 1024:7.1f} MiB  fds {samples[-1][4]:3}  "
                      f"threads {samples[-1][5]:3}  zombies {samples[-1][6]}", flush=True)
            if target == args.rounds:
                break
            target = min(target + args.every, args.rounds)
        if process.poll() is not None:
            failure = failure or f"the client exited with {process.returncode}"
    finally:
        pid = ui_process(process.pid, binary)
        if pid is not None and pid != process.pid:
            os.kill(pid, signal.SIGTERM)  # heaptrack writes its records once its child ends
            try:
                process.wait(END_GRACE)
            except subprocess.TimeoutExpired:
                pass
        harness.end_process(process)
        harness.end_descendants(keep=(box.display.process.pid, box.bus.process.pid))
        stderr.close()
    return samples, failure, rounds_state.stray


def cut_short(failure):
    """The run ended early by its time bound or by hand, not by a fault."""
    return "the time limit" in failure or failure.startswith("interrupted")


def report(mode, samples, rounds, failure, stray):
    print(f"{mode}:")
    if failure:
        print(f"  {'STOPPED' if cut_short(failure) else 'FAILED'}: {failure}")
    if stray:
        print(f"  the browser got {len(stray)} addresses of no round, first {stray[0]}")
    if not samples:
        return
    last = samples[-1][0]
    half = min(samples, key=lambda s: abs(s[0] - last / 2))
    for name, s in (("start", samples[0]), ("half", half), ("end", samples[-1])):
        print(f"  {name:5} round {s[0]:5} at {s[1]:7.1f} s  rss {s[2] / 1024:7.1f} MiB  "
              f"pss {s[3] / 1024:7.1f} MiB  fds {s[4]:3}  threads {s[5]:3}  zombies {s[6]}")
    second = [s for s in samples if s[0] >= half[0]]
    rss_slope = slope([(s[0], s[2]) for s in second])
    pss_slope = slope([(s[0], s[3]) for s in second])
    print(f"  second half: rss {(second[-1][2] - second[0][2]) / 1024:+.1f} MiB, "
          f"slope {rss_slope:+.2f} KiB/round; pss {(second[-1][3] - second[0][3]) / 1024:+.1f}"
          f" MiB, slope {pss_slope:+.2f} KiB/round over {second[-1][0] - second[0][0]} rounds")
    print(f"  rounds per second {last / max(1e-9, samples[-1][1] - samples[0][1]):.1f}",
          flush=True)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build-dir", default=os.path.join(HERE, "..", "..", "build-e2e"))
    parser.add_argument("--client")
    parser.add_argument("--rounds", type=int, default=1500)
    parser.add_argument("--every", type=int, default=25)
    parser.add_argument("--max-seconds", type=float, default=3600.0,
                        help="bound of one mode's run, start-up included")
    parser.add_argument("--modes", default="refuse,peer")
    parser.add_argument("--heaptrack", metavar="DIR")
    parser.add_argument("--samples", action="store_true")
    parser.add_argument("--env", action="append", default=[], metavar="NAME=VALUE",
                        help="set in the client's environment (e.g. Malloc=1: the engine's "
                             "allocations through malloc, where heaptrack sees them)")
    parser.add_argument("--keep", action="store_true")
    args = parser.parse_args()
    if any("=" not in e for e in args.env):
        sys.exit("--env takes NAME=VALUE")
    args.env = dict(e.split("=", 1) for e in args.env)
    binary = os.path.abspath(args.client or os.path.join(os.path.abspath(args.build_dir),
                                                         "tests/e2e/client/plovix"))
    if not os.access(binary, os.X_OK):
        sys.exit(f"not an executable: {binary}")
    modes = [m for m in args.modes.split(",") if m]
    if any(m not in ("refuse", "peer") for m in modes) or args.rounds < 2 or args.every < 1:
        sys.exit("modes are refuse and peer; --rounds at least 2, --every at least 1")
    if args.heaptrack and not shutil.which("heaptrack"):
        sys.exit("heaptrack is not installed")

    rounds_state = Rounds()
    pages = {
        (harness.WEB_HOST, "/app"): rounds_state.page,
        (harness.WEB_HOST, "/soak"): rounds_state.page,
        (harness.WEB_HOST, "/go"): rounds_state.go,
        (FRAME_HOST, "/frame"): FRAME_FIRST,
        (FRAME_HOST, "/moved"): rounds_state.frame_moved,
    }
    box = harness.Sandbox(pages, keep=args.keep)
    results = []
    try:
        # The recording browser writes to a FIFO that this process reads: each hand-off is an
        # event here, with no polling of a file.
        fifo = os.path.join(box.dir, "browser.fifo")
        os.mkfifo(fifo)
        with open(box.recorder, "w") as f:
            f.write("#!/bin/sh\nprintf '%s\\n' \"$1\" > " + harness.shell_quote(fifo) + "\n")
        threading.Thread(target=read_browser_fifo, args=(fifo, rounds_state), daemon=True).start()
        for mode in modes:
            try:
                samples, failure, stray = soak(box, rounds_state, mode, args, binary)
            except harness.Failure as failed:
                samples, failure, stray = [], str(failed), []
            results.append((mode, samples, failure, stray))
            report(mode, samples, args.rounds, failure, stray)
            if failure and failure.startswith("interrupted"):
                break
        refused_requests = [r for r in box.service.snapshot() if r["host"] == REFUSED_HOST]
        print(f"requests that reached {REFUSED_HOST}: {len(refused_requests)}")
    finally:
        box.close()
    if any(failure and not cut_short(failure) for _, _, failure, _ in results):
        sys.exit(1)


if __name__ == "__main__":
    main()
