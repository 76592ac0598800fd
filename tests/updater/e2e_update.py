#!/usr/bin/env python3
"""The real client updates itself: started as 1.1.5 with a newer release on the feed, it
installs that release 5 s after start without asking and restarts into it; the release's own
first check then finds itself up to date.

The client and the release are the test configuration's builds (the test's update key and feed
host), the release built with PLOVIX_VERSION=1.2.0. The world is the end-to-end sandbox; the
feed runs on an address of its own.
"""

import argparse
import base64
import json
import os
import platform
import shutil
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
import harness  # noqa: E402

FEED_ADDRESS = "127.0.0.3"
ARCH = {"x86_64": "x86_64", "aarch64": "aarch64", "arm64": "aarch64"}[platform.machine()]
TIMEOUT = 240  # failure bound only, fit for a busy machine
EXPECTED = ["update 1.1.5 -> 1.2.0", "installed 1.2.0; restarting", "up to date (1.2.0)"]


def move_feed_host(box):
    """updates.plovix.test resolves to the feed's own address."""
    harness.run_checked(["ip", "addr", "add", f"{FEED_ADDRESS}/8", "dev", "lo"])
    hosts = os.path.join(box.dir, "hosts-with-feed")
    others = [h for h in harness.TEST_HOSTS if h != harness.UPDATE_HOST]
    with open(hosts, "w") as f:
        f.write("127.0.0.1 localhost\n")
        f.write(f"{harness.SERVICE_ADDRESS} {' '.join(others)}\n")
        f.write(f"{FEED_ADDRESS} {harness.UPDATE_HOST}\n")
    harness.run_checked(["mount", "--bind", hosts, "/etc/hosts"])


def publish_release(root, release, key):
    package = os.path.join(root, "pkg")
    shutil.copy(release, package)
    harness.run_checked(["minisign", "-S", "-s", key, "-m", package, "-x", package + ".minisig",
                         "-t", f"version:1.2.0 target:linux-{ARCH}"])
    with open(package + ".minisig", "rb") as f:
        signature = base64.b64encode(f.read()).decode()
    with open(os.path.join(root, f"linux-{ARCH}.json"), "w") as f:
        json.dump({"version": "1.2.0", "url": f"https://{harness.UPDATE_HOST}/files/pkg",
                   "signature": signature, "size": os.path.getsize(package)}, f)
    return package


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--server", required=True)
    parser.add_argument("--client", required=True)
    parser.add_argument("--release", required=True)
    parser.add_argument("--key", required=True)
    args = parser.parse_args()

    app_page = harness.html_page("Plovix test app", "<p>app</p>", "beacon('alive');\n")
    box = harness.Sandbox({(harness.WEB_HOST, "/app"): app_page})
    try:
        move_feed_host(box)
        root = os.path.join(box.dir, "feed")
        os.makedirs(root)
        package = publish_release(root, args.release, args.key)
        server = subprocess.Popen([args.server, box.cert, os.path.join(box.dir, "server.key"),
                                   FEED_ADDRESS, "443", root], stdout=subprocess.PIPE, text=True)
        if server.stdout.readline().strip() != "ready":
            raise harness.Failure("the feed server did not start")

        install = os.path.join(box.dir, "install")
        os.makedirs(install)
        program = os.path.join(install, "plovix")
        shutil.copy(args.client, program)
        os.chmod(program, 0o755)
        stderr_path = os.path.join(box.dir, "client.stderr")
        with open(stderr_path, "w") as stderr:
            client = subprocess.Popen([program], env=box.env, stdin=subprocess.DEVNULL,
                                      stdout=stderr, stderr=stderr, cwd=box.dir)
        log_path = os.path.join(box.env["TMPDIR"], "plovix-updater.log")

        # Each line is judged as it arrives; the log is the client's own record of the steps.
        deadline = time.monotonic() + TIMEOUT
        while True:
            lines = harness.read_record(log_path)
            if lines != EXPECTED[:len(lines)]:
                raise harness.Failure(f"updater log: {lines}")
            if lines == EXPECTED:
                break
            if client.poll() is not None:
                raise harness.Failure(f"the client ended ({client.returncode}); log: {lines}")
            if time.monotonic() > deadline:
                raise harness.Failure(f"the update did not finish; log: {lines}")
            time.sleep(0.1)

        if client.poll() is not None:
            raise harness.Failure("the restarted client is not running")
        with open(program, "rb") as installed, open(package, "rb") as release:
            if installed.read() != release.read():
                raise harness.Failure("the installed program is not the release")
        # Both runs showed the service's app: the restarted program opened its window again.
        alive = set()

        def second_alive(entry):
            if entry["path"] == "/beacon" and entry["query"].get("ev") == "alive":
                alive.add(entry["t"])
            return len(alive) >= 2

        if box.service.wait_for(second_alive, TIMEOUT) is None:
            raise harness.Failure("the restarted client did not load the app")
        harness.end_process(client)
        harness.log("passed")
        return 0
    except harness.Failure as failure:
        harness.log(f"FAILED: {failure}")
        try:
            with open(os.path.join(box.dir, "client.stderr"), errors="replace") as f:
                harness.log("--- client stderr ---\n" + f.read())
        except OSError:
            pass
        return 1
    finally:
        box.close()


if __name__ == "__main__":
    sys.exit(main())
