#!/usr/bin/env python3
"""Window-shell benchmark: plovix, a bare WebKitGTK window and Chromium on the same page.

    run.py [--build-dir build-e2e] [--runs 5] [--plovix P] [--bare P] [--chromium P]

Needs root (a private network and mount namespace, as the end-to-end tests). Every program
opens https://app.plovix.test/app from the same fake service over TLS under the same Xvfb,
with a fresh profile per run; runs are interleaved (plovix, bare, chromium, plovix, ...).
Per run, measured the same way for all three:
  req   time from exec to the arrival of the page's own request (start-up before the load);
  load  time from exec to the arrival of the beacon that the page sends on its load event;
  pss   proportional memory of the whole process tree, 2 s after load;
  cpu   CPU time (user + system, children included) of the tree from 12 s to 32 s after load.
Prints every run, the medians and the ratios plovix/bare and plovix/chromium.

Before the measured runs each program runs once unmeasured, so that every measured run finds
the libraries in the page cache. Mesa's shader cache is kept in one folder for all runs of
all programs, as it is on a user's machine (it lives in the cache folder, which is fresh per
run here); Chromium keeps its own GPU caches in its fresh profile.
"""

import argparse
import contextlib
import os
import shutil
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.dont_write_bytecode = True  # keep the source tree clean
sys.path.insert(0, os.path.join(HERE, "..", "..", "tests", "e2e"))
import harness  # noqa: E402

ADDRESS = f"https://{harness.WEB_HOST}/app"
PSS_AT = 2.0
CPU_FROM, CPU_TO = 12.0, 32.0
LOAD_TIMEOUT = 60.0

PAGE = harness.html_page(
    "Plovix",
    "<main style='font:16px sans-serif;padding:24px'><h1>Saved links</h1>"
    + "".join(f"<p><a href='#item{i}'>Bookmark {i}</a> &mdash; a saved page to read later</p>"
              for i in range(20))
    + "</main>",
    "addEventListener('load', () => beacon('load'));\n")

CLOCK_TICK = os.sysconf("SC_CLK_TCK")


def tree_pss_kib(root):
    total = 0
    for pid in harness.process_tree(root):
        try:
            with open(f"/proc/{pid}/smaps_rollup") as f:
                for line in f:
                    if line.startswith("Pss:"):
                        total += int(line.split()[1])
                        break
        except OSError:
            pass
    return total


def tree_cpu_seconds(root):
    """utime + stime + cutime + cstime over the tree: a child that ends is counted in its
    parent from then on, so the sum does not drop when processes go."""
    ticks = 0
    for pid in harness.process_tree(root):
        try:
            with open(f"/proc/{pid}/stat") as f:
                stat = f.read()
        except OSError:
            continue
        fields = stat[stat.rindex(")") + 2:].split()
        ticks += sum(int(v) for v in fields[11:15])
    return ticks / CLOCK_TICK


def sleep_until(moment):
    left = moment - time.monotonic()
    if left > 0:
        time.sleep(left)


def fresh_profile(box, run_dir):
    """A new HOME and XDG folders for one run."""
    env = dict(box.env)
    home = os.path.join(run_dir, "home")
    for key, sub in (("XDG_DATA_HOME", ".local/share"), ("XDG_CONFIG_HOME", ".config"),
                     ("XDG_CACHE_HOME", ".cache")):
        path = os.path.join(home, sub)
        os.makedirs(path, exist_ok=True)
        env[key] = path
    env["HOME"] = home
    env["MESA_SHADER_CACHE_DIR"] = os.path.join(box.dir, "mesa-cache")
    return env


@contextlib.contextmanager
def running(box, name, argv, env):
    """Starts one program and waits for its load beacon; yields (process, start, load entry)
    and ends the program and what it started on leaving."""
    log = open(os.path.join(box.dir, f"{name}.log"), "a")
    start = time.monotonic()
    process = subprocess.Popen(argv, env=env, stdin=subprocess.DEVNULL, stdout=log, stderr=log,
                               cwd=box.dir)
    try:
        entry = box.service.wait_for(
            lambda r: harness.beacon("load", ADDRESS)(r) and r["t"] >= start,
            LOAD_TIMEOUT)
        if entry is None:
            raise harness.Failure(f"{name}: no load beacon within {LOAD_TIMEOUT} s")
        yield process, start, entry
    finally:
        harness.end_process(process)
        harness.end_descendants(keep=(box.display.process.pid, box.bus.process.pid))
        log.close()


def measure(box, name, argv, env):
    """One run of one program; returns (load s, pss MiB, cpu ms, page request s)."""
    with running(box, name, argv, env) as (process, start, entry):
        loaded = entry["t"]
        request = box.service.wait_for(
            lambda r: r["path"] == "/app" and r["host"] == harness.WEB_HOST and r["t"] >= start,
            0)
        sleep_until(loaded + PSS_AT)
        pss = tree_pss_kib(process.pid) / 1024
        sleep_until(loaded + CPU_FROM)
        cpu_start = tree_cpu_seconds(process.pid)
        sleep_until(loaded + CPU_TO)
        cpu = (tree_cpu_seconds(process.pid) - cpu_start) * 1000
        if process.poll() is not None:
            raise harness.Failure(f"{name}: exited with {process.returncode} during the run")
        return loaded - start, pss, cpu, (request["t"] if request else loaded) - start


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build-dir", default=os.path.join(HERE, "..", "..", "build-e2e"))
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--plovix")
    parser.add_argument("--bare")
    parser.add_argument("--chromium", default=shutil.which("chromium") or "/usr/bin/chromium")
    args = parser.parse_args()
    build = os.path.abspath(args.build_dir)
    plovix = os.path.abspath(args.plovix or os.path.join(build, "tests/e2e/client/plovix"))
    bare = os.path.abspath(args.bare or os.path.join(build, "bench/shell/bare_webview"))
    for path in (plovix, bare, args.chromium):
        if not os.access(path, os.X_OK):
            sys.exit(f"not an executable: {path}")

    box = harness.Sandbox({(harness.WEB_HOST, "/app"): PAGE})
    spki = harness.server_spki_hash(box.cert)
    programs = {
        "plovix": lambda d: [plovix],
        "bare": lambda d: [bare, ADDRESS],
        # Chromium reads no system CA bundle on Linux: trust the test server's key instead.
        "chromium": lambda d: [args.chromium, f"--app={ADDRESS}", "--no-first-run",
                               "--disable-background-networking", "--disable-component-update",
                               "--disable-sync", f"--user-data-dir={os.path.join(d, 'profile')}",
                               "--window-size=1200,800",
                               f"--ignore-certificate-errors-spki-list={spki}"]
                              + (["--no-sandbox"] if os.geteuid() == 0 else []),
    }
    results = {name: [] for name in programs}
    try:
        for name, argv in programs.items():
            run_dir = os.path.join(box.dir, f"{name}-warm-up")
            os.makedirs(run_dir)
            # An unmeasured run up to the load beacon.
            with running(box, name, argv(run_dir), fresh_profile(box, run_dir)):
                pass
        for run in range(args.runs):
            for name, argv in programs.items():
                run_dir = os.path.join(box.dir, f"{name}-{run}")
                os.makedirs(run_dir)
                env = fresh_profile(box, run_dir)
                load, pss, cpu, request = measure(box, name, argv(run_dir), env)
                results[name].append((load, pss, cpu, request))
                print(f"run {run + 1} {name:9} req {request * 1000:6.0f} ms  "
                      f"load {load * 1000:7.0f} ms  pss {pss:6.0f} MiB  cpu {cpu:6.0f} ms",
                      flush=True)
    finally:
        box.close()

    print()
    print(f"medians over {args.runs} runs:")
    med = {}
    for name, rows in results.items():
        if not rows:
            continue
        med[name] = [statistics.median(r[i] for r in rows) for i in range(4)]
        load, pss, cpu, request = med[name]
        print(f"  {name:9} req {request * 1000:6.0f} ms  load {load * 1000:7.0f} ms  "
              f"pss {pss:6.0f} MiB  cpu {cpu:6.0f} ms")
    for other in ("bare", "chromium"):
        if "plovix" in med and other in med:
            pairs = zip(med["plovix"][:3], med[other][:3])
            ratios = [a / b if b else float("nan") for a, b in pairs]
            print(f"  plovix/{other:8} load {ratios[0]:.2f}  pss {ratios[1]:.2f}  cpu {ratios[2]:.2f}")


if __name__ == "__main__":
    main()
