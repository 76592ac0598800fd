#!/usr/bin/env python3
"""The updater against a local HTTPS feed: one case per run, in a namespace of its own.

The program under test is update_probe, copied into a fresh install folder as "plovix"; it
runs one first check (install without asking) with the real updater, log and restart. The
newer release is fd_report, which records how it was started. Keys come from `minisign -G -W`
and signatures from `minisign -S` at test time; the feed is feed_server behind a throw-away CA.
"""

import argparse
import base64
import json
import os
import platform
import shutil
import signal
import stat
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
import harness  # noqa: E402

FEED = harness.UPDATE_HOST
ARCH = {"x86_64": "x86_64", "aarch64": "aarch64", "arm64": "aarch64"}[platform.machine()]
TARGET = f"linux-{ARCH}"
PROBE_TIMEOUT = 100  # failure bound only; the stalled feed takes its 30 s


class Case:
    def __init__(self, args):
        self.dir = tempfile.mkdtemp(prefix="plovix-updater-")
        ca, cert, key = harness.make_certificates(self.dir)
        harness.set_up_network(self.dir, ca)
        self.root = self.mkdir("feed")
        self.install = self.mkdir("install")
        self.tmp = self.mkdir("tmp")
        self.program = os.path.join(self.install, "plovix")
        shutil.copy(args.probe, self.program)
        os.chmod(self.program, 0o755)
        with open(self.program, "rb") as f:
            self.original = f.read()
        self.package = os.path.join(self.root, "pkg")
        shutil.copy(args.package, self.package)
        self.secret, public = self.make_keys("release")
        with open(public, "rb") as f:
            self.pubkey = base64.b64encode(f.read()).decode()
        self.report = os.path.join(self.dir, "report.json")
        self.server = subprocess.Popen(
            [args.server, cert, key, harness.SERVICE_ADDRESS, "443", self.root],
            stdout=subprocess.PIPE, text=True)
        if self.server.stdout.readline().strip() != "ready":
            raise harness.Failure("the feed server did not start")

    def mkdir(self, name):
        path = os.path.join(self.dir, name)
        os.makedirs(path)
        return path

    def make_keys(self, name):
        secret = os.path.join(self.dir, f"{name}.key")
        public = os.path.join(self.dir, f"{name}.pub")
        harness.run_checked(["minisign", "-G", "-W", "-p", public, "-s", secret])
        return secret, public

    def sign(self, comment, secret=None, legacy=False):
        """The package's signature file, as Base64 for the manifest."""
        sig = self.package + ".minisig"
        harness.run_checked(["minisign", "-S", *(["-l"] if legacy else []), "-s",
                             secret or self.secret, "-m", self.package, "-x", sig,
                             "-t", comment])
        with open(sig, "rb") as f:
            return base64.b64encode(f.read()).decode()

    def manifest(self, version="1.2.0", url=None, signature=None, size=None, text=None):
        """Publishes the manifest at the configured feed address."""
        if text is None:
            text = json.dumps({
                "version": version,
                "url": url or f"https://{FEED}/files/pkg",
                "signature": signature or self.sign(f"version:{version} target:{TARGET}"),
                "size": size if size is not None else os.path.getsize(self.package),
                "notes": "ignored",
            })
        with open(os.path.join(self.root, f"{TARGET}.json"), "w") as f:
            f.write(text)

    def env(self, endpoint=None):
        env = {k: v for k, v in os.environ.items()
               if not k.startswith("PLOVIX_") and k.lower() not in
               ("http_proxy", "https_proxy", "all_proxy", "no_proxy")
               and k != harness.INSIDE_MARK}
        env.update(TMPDIR=self.tmp, PLOVIX_PROBE_PUBKEY=self.pubkey, PLOVIX_PROBE_FEED=FEED,
                   PLOVIX_PROBE_REPORT=self.report, PLOVIX_PROBE_MARKER="same environment")
        if endpoint is not None:
            env["PLOVIX_UPDATE_ENDPOINT"] = endpoint
        return env

    def start_probe(self, endpoint=None):
        return subprocess.Popen([self.program, "1.1.5"], env=self.env(endpoint),
                                stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                stderr=subprocess.PIPE, text=True)

    def run_probe(self, endpoint=None):
        probe = self.start_probe(endpoint)
        try:
            _, err = probe.communicate(timeout=PROBE_TIMEOUT)
        except subprocess.TimeoutExpired:
            harness.end_process(probe)
            raise harness.Failure("the probe did not end")
        if probe.returncode != 0:
            raise harness.Failure(f"the probe ended with {probe.returncode}: {err}")
        return err

    def log_lines(self):
        path = os.path.join(self.tmp, "plovix-updater.log")
        if os.path.lexists(path) and not stat.S_ISREG(os.lstat(path).st_mode):
            return [f"(not a regular file: {oct(os.lstat(path).st_mode)})"]  # a FIFO would block
        return harness.read_record(path)

    def temp_files(self):
        return [n for n in os.listdir(self.install) if n.startswith(".plovix-update-")]

    def expect_untouched(self):
        with open(self.program, "rb") as f:
            if f.read() != self.original:
                raise harness.Failure("the installed program was changed")
        if self.temp_files():
            raise harness.Failure(f"temporary files left: {self.temp_files()}")
        if os.path.exists(self.report):
            raise harness.Failure("the new release ran")

    def close(self):
        harness.end_descendants()
        self.server.stdout.close()
        shutil.rmtree(self.dir, ignore_errors=True)


def expect_equal(what, got, want):
    if got != want:
        raise harness.Failure(f"{what}: got {got!r}, want {want!r}")


def expect_failure(case, line, endpoint=None):
    """One check that ends in `line` with nothing installed."""
    err = case.run_probe(endpoint)
    lines = case.log_lines()
    expect_equal("last log line", lines[-1:], [line])
    if f"plovix-updater: {line}\n" not in err:
        raise harness.Failure(f"standard error lacks the line: {err!r}")
    case.expect_untouched()


# ---------------------------------------------------------------------------------------------


def case_up_to_date(case):
    case.manifest(version="1.1.5")
    case.run_probe()
    case.run_probe(endpoint=f"https://{FEED}/status/204")
    expect_equal("log", case.log_lines(), [
        "up to date (1.1.5)", f"using test feed {FEED}", "up to date (1.1.5)"])
    with open(os.path.join(case.root, "requests.log")) as f:
        first = f.readline().rstrip("\n").split("\t")
    expect_equal("request", first,
                 [f"/files/{TARGET}.json", "application/json", f"Plovix/1.1.5 (linux; {ARCH})"])
    case.expect_untouched()


def case_installed_and_restarted(case):
    case.manifest()
    case.run_probe()
    expect_equal("log", case.log_lines(), ["update 1.1.5 -> 1.2.0", "installed 1.2.0; restarting"])
    with open(case.program, "rb") as f, open(case.package, "rb") as p:
        if f.read() != p.read():
            raise harness.Failure("the installed program is not the package")
    expect_equal("mode", oct(os.stat(case.program).st_mode & 0o777), "0o755")
    expect_equal("temporary files", case.temp_files(), [])
    with open(case.report) as f:
        report = json.load(f)
    expect_equal("arguments", report["argv"], [case.program, "1.1.5"])
    expect_equal("environment", report["marker"], "same environment")
    expect_equal("open descriptors", sorted(report["fds"]), [0, 1, 2])


def case_installed_with_fifo_at_log_path(case):
    """In a temporary folder shared by all users, another user's FIFO holds the log's name:
    the lines go to standard error only and the update installs as ever."""
    os.chmod(case.tmp, 0o1777)
    fifo = os.path.join(case.tmp, "plovix-updater.log")
    os.mkfifo(fifo, 0o666)
    os.chown(fifo, 65534, 65534)
    case.manifest()
    err = case.run_probe()
    expect_equal("standard error", [line for line in err.splitlines()
                                    if line.startswith("plovix-updater: ")],
                 ["plovix-updater: update 1.1.5 -> 1.2.0",
                  "plovix-updater: installed 1.2.0; restarting"])
    with open(case.program, "rb") as f, open(case.package, "rb") as p:
        if f.read() != p.read():
            raise harness.Failure("the installed program is not the package")
    if not os.path.exists(case.report):
        raise harness.Failure("the new release did not run")
    if not stat.S_ISFIFO(os.lstat(fifo).st_mode):
        raise harness.Failure("the FIFO was replaced")


def case_tampered_package(case):
    case.manifest()
    with open(case.package, "r+b") as f:
        f.seek(os.path.getsize(case.package) // 2)
        byte = f.read(1)
        f.seek(-1, os.SEEK_CUR)
        f.write(bytes([byte[0] ^ 0x01]))
    expect_failure(case, "install failed: the package's signature does not match its content")


def case_wrong_key(case):
    other, _ = case.make_keys("other")
    case.manifest(signature=case.sign(f"version:1.2.0 target:{TARGET}", secret=other))
    expect_failure(case, "install failed: the package was signed with another key than the updater's")


def case_legacy_signature(case):
    case.manifest(signature=case.sign(f"version:1.2.0 target:{TARGET}", legacy=True))
    expect_failure(case, "install failed: legacy (not prehashed) minisign signatures are not accepted")


def case_signed_version_differs(case):
    case.manifest(signature=case.sign(f"version:1.1.9 target:{TARGET}"))
    expect_failure(case, "install failed: the package is signed for another version")


def case_signed_target_differs(case):
    other = "linux-aarch64" if ARCH == "x86_64" else "linux-x86_64"
    case.manifest(signature=case.sign(f"version:1.2.0 target:{other}"))
    expect_failure(case, "install failed: the package is signed for another target")


def case_http_package_address(case):
    case.manifest(url=f"http://{FEED}/files/pkg")
    expect_failure(case, "check failed: the feed's manifest member \"url\" is not an https address")


def case_redirect_to_http(case):
    case.manifest(url=f"https://{FEED}/redirect-http/pkg")
    expect_failure(case, "install failed: package download failed: "
                         "redirected to an address that is not https")


def case_stalled_feed(case):
    expect_failure(case, "check failed: feed request failed: Operation too slow. "
                         "Less than 1 bytes/sec transferred the last 30 seconds",
                   endpoint=f"https://{FEED}/stall")


def case_package_longer_than_size(case):
    size = os.path.getsize(case.package) - 100
    case.manifest(size=size)
    expect_failure(case, f"install failed: package download failed: "
                         f"the answer is longer than {size} bytes")


def case_chunked_package_longer_than_size(case):
    size = os.path.getsize(case.package) - 100
    case.manifest(url=f"https://{FEED}/chunked/pkg", size=size)
    expect_failure(case, f"install failed: package download failed: "
                         f"the package is longer than the announced {size} bytes")


def case_package_shorter_than_size(case):
    size = os.path.getsize(case.package)
    case.manifest(size=size + 1)
    expect_failure(case, f"install failed: the package is shorter than the announced {size + 1} "
                         f"bytes ({size} received)")


def case_malformed_manifest(case):
    case.manifest(text='{"version": "1.2.0", "url": ')
    expect_failure(case, "check failed: the feed's answer is not a JSON object")


def case_feed_404(case):
    expect_failure(case, "check failed: feed answered HTTP 404", endpoint=f"https://{FEED}/status/404")


def case_read_only_install_folder(case):
    case.manifest()
    harness.run_checked(["mount", "--bind", case.install, case.install])
    harness.run_checked(["mount", "-o", "remount,bind,ro", case.install])
    expect_failure(case, f"install failed: cannot write to the install folder {case.install}: "
                         "Read-only file system")


def case_killed_during_download(case):
    case.manifest(url=f"https://{FEED}/half/pkg")
    probe = case.start_probe()
    halfway = os.path.join(case.root, "halfway")
    deadline = time.monotonic() + PROBE_TIMEOUT
    while not os.path.exists(halfway):  # the server marks the moment it stops sending
        if time.monotonic() > deadline or probe.poll() is not None:
            harness.end_process(probe)
            raise harness.Failure("the download did not get halfway")
        time.sleep(0.02)
    if not case.temp_files():
        raise harness.Failure("no download in progress")
    probe.send_signal(signal.SIGKILL)
    probe.wait()
    probe.stderr.close()
    with open(case.program, "rb") as f:
        if f.read() != case.original:
            raise harness.Failure("the installed program was changed")
    # The old program still runs, installs the release and clears the cut-off download.
    case.manifest()
    case.run_probe()
    expect_equal("log", case.log_lines(), [
        "update 1.1.5 -> 1.2.0", "update 1.1.5 -> 1.2.0", "installed 1.2.0; restarting"])
    expect_equal("temporary files", case.temp_files(), [])
    if not os.path.exists(case.report):
        raise harness.Failure("the new release did not run")


CASES = {name[len("case_"):]: fn for name, fn in sorted(globals().items())
         if name.startswith("case_")}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--list", action="store_true")
    parser.add_argument("--server")
    parser.add_argument("--probe")
    parser.add_argument("--package")
    parser.add_argument("case", nargs="?")
    args = parser.parse_args()
    if args.list:
        print("\n".join(CASES))
        return 0
    if args.case not in CASES:
        harness.log(f"unknown case {args.case}")
        return 2
    harness.enter_namespace()
    harness.become_subreaper()
    case = Case(args)
    try:
        CASES[args.case](case)
    except harness.Failure as failure:
        harness.log(f"FAILED: {failure}")
        harness.log("log file: " + repr(case.log_lines()))
        return 1
    finally:
        case.close()
    harness.log("passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
