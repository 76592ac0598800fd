"""Sandbox for running a real client against a fake Plovix service over TLS.

Everything here runs inside a private network and mount namespace (see enter_namespace):
the test host names resolve to 127.0.0.2 through a bind-mounted /etc/hosts, and a throw-away
CA is added to the system bundle by a bind mount over it. Nothing outside the namespace is
touched, and every process started here is ended by its PID.
"""

import ctypes
import http.server
import json
import os
import select
import shutil
import signal
import socketserver
import ssl
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse

SERVICE_ADDRESS = "127.0.0.2"
SYSTEM_CA_BUNDLE = "/etc/ssl/certs/ca-certificates.crt"

# Host names of the test configuration; the client is built with the same ones.
WEB_HOST = "app.plovix.test"
SERVICE_DOMAIN = "plovix.test"
GOOGLE_HOST = "accounts.google.test"
GITHUB_HOST = "github.test"
UPDATE_HOST = "updates.plovix.test"
OTHER_HOST = "other.test"
EVIL_HOST = "evil.test"  # a hostile third party: frames, redirects, downloads
TEST_HOSTS = [WEB_HOST, SERVICE_DOMAIN, "www.plovix.test", GOOGLE_HOST, GITHUB_HOST,
              UPDATE_HOST, OTHER_HOST, EVIL_HOST]

INSIDE_MARK = "PLOVIX_TEST_SANDBOX_INSIDE"


class Failure(Exception):
    """A checked expectation that did not hold."""


def log(line):
    print(line, file=sys.stderr, flush=True)


def run_checked(args, **kw):
    result = subprocess.run(args, capture_output=True, text=True, **kw)
    if result.returncode != 0:
        raise Failure(f"{' '.join(args)} failed ({result.returncode}): {result.stderr.strip()}")
    return result.stdout


def enter_namespace():
    """Re-executes this script in a new network and mount namespace (needs root)."""
    if os.environ.get(INSIDE_MARK) == "1":
        return
    if os.geteuid() != 0:
        log("skipped: needs root for a private network and mount namespace")
        sys.exit(77)
    env = dict(os.environ)
    env[INSIDE_MARK] = "1"
    unshare = shutil.which("unshare") or "/usr/bin/unshare"
    os.execve(unshare, [unshare, "--net", "--mount", "--propagation", "private", "--",
                        sys.executable, *sys.argv], env)


def become_subreaper():
    """Orphaned grandchildren (web and network processes) are reparented to us, so that
    end_descendants can still find them by PID."""
    libc = ctypes.CDLL(None, use_errno=True)
    PR_SET_CHILD_SUBREAPER = 36
    if libc.prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0) != 0:
        raise Failure("prctl(PR_SET_CHILD_SUBREAPER) failed")


def make_certificates(directory):
    """Throw-away CA and one server certificate for every test host."""
    ca_key = os.path.join(directory, "ca.key")
    ca_crt = os.path.join(directory, "ca.crt")
    key = os.path.join(directory, "server.key")
    csr = os.path.join(directory, "server.csr")
    crt = os.path.join(directory, "server.crt")
    ext = os.path.join(directory, "server.ext")
    ec = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"]
    run_checked(["openssl", "req", "-x509", *ec, "-keyout", ca_key, "-out", ca_crt,
                 "-days", "2", "-subj", "/CN=Plovix throw-away test CA",
                 "-addext", "basicConstraints=critical,CA:TRUE",
                 "-addext", "keyUsage=critical,keyCertSign,cRLSign"])
    run_checked(["openssl", "req", *ec, "-keyout", key, "-out", csr, "-subj", f"/CN={WEB_HOST}"])
    with open(ext, "w") as f:
        f.write("basicConstraints=CA:FALSE\n"
                "keyUsage=critical,digitalSignature\n"
                "extendedKeyUsage=serverAuth\n"
                "subjectAltName=" + ",".join(f"DNS:{h}" for h in TEST_HOSTS) + "\n")
    run_checked(["openssl", "x509", "-req", "-in", csr, "-CA", ca_crt, "-CAkey", ca_key,
                 "-CAcreateserial", "-days", "2", "-out", crt, "-extfile", ext])
    return ca_crt, crt, key


def server_spki_hash(cert_path):
    """Base64 SHA-256 of the certificate's public key (Chromium's SPKI allow-list form)."""
    pub = subprocess.run(["openssl", "x509", "-in", cert_path, "-pubkey", "-noout"],
                         capture_output=True, check=True).stdout
    der = subprocess.run(["openssl", "pkey", "-pubin", "-outform", "der"], input=pub,
                         capture_output=True, check=True).stdout
    digest = subprocess.run(["openssl", "dgst", "-sha256", "-binary"], input=der,
                            capture_output=True, check=True).stdout
    return subprocess.run(["openssl", "base64"], input=digest, capture_output=True,
                          check=True).stdout.decode().strip()


def set_up_network(directory, ca_crt):
    """Loopback with a non-loopback-only address, test names and the test CA."""
    run_checked(["ip", "link", "set", "lo", "up"])
    run_checked(["ip", "addr", "add", f"{SERVICE_ADDRESS}/8", "dev", "lo"])
    hosts = os.path.join(directory, "hosts")
    with open(hosts, "w") as f:
        f.write("127.0.0.1 localhost\n")
        f.write(f"{SERVICE_ADDRESS} {' '.join(TEST_HOSTS)}\n")
    bundle = os.path.join(directory, "ca-bundle.crt")
    with open(bundle, "wb") as out:
        with open(SYSTEM_CA_BUNDLE, "rb") as system:
            out.write(system.read())
        out.write(b"\n")
        with open(ca_crt, "rb") as ca:
            out.write(ca.read())
    run_checked(["mount", "--bind", hosts, "/etc/hosts"])
    run_checked(["mount", "--bind", bundle, SYSTEM_CA_BUNDLE])
    # X servers in other network namespaces may pick the same display number (abstract
    # sockets are per namespace) and would replace each other's socket file.
    os.makedirs("/tmp/.X11-unix", mode=0o1777, exist_ok=True)
    run_checked(["mount", "-t", "tmpfs", "-o", "mode=1777", "tmpfs", "/tmp/.X11-unix"])


# ---------------------------------------------------------------------------------------------
# The fake service


def beacon_script(extra=""):
    """Page helpers: beacon(ev, fields) sends a GET to this origin's /beacon; held(name) sends
    one to /hold that the service answers only once the test calls release(name)."""
    return ("<script>\n"
            "function beacon(ev, fields) {\n"
            "  const q = new URLSearchParams(Object.assign({ev: ev, href: location.href},"
            " fields || {}));\n"
            "  return fetch('/beacon?' + q.toString(), {cache: 'no-store'});\n"
            "}\n"
            "function held(name) {\n"
            "  const q = new URLSearchParams({name: name, href: location.href});\n"
            "  return fetch('/hold?' + q.toString(), {cache: 'no-store'});\n"
            "}\n" + extra + "</script>\n")


def html_page(title, body, script=""):
    return ("<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\">"
            f"<title>{title}</title>"
            "<style>html,body{margin:0;padding:0}</style>"
            f"</head><body>{body}{beacon_script(script)}</body></html>\n")


class Service:
    """Threaded HTTPS server answering every test host from one page table.

    pages maps (host, path) to an HTML text, or to a function of the recorded request that
    returns (status, content type, body text, further headers); every request is recorded with
    its host, path, query, body and Cookie, Referer and Content-Type headers, in memory for the
    checks and as JSON lines in log_path. A request to /hold?name=NAME is recorded at once and
    answered once release(NAME) has been called. With tls=False it serves plain HTTP (cert and
    key unused).
    """

    HOLD_LIMIT = 60  # a held request left unreleased is answered 503 after this many seconds

    def __init__(self, cert, key, pages, log_path, port=443, tls=True):
        self.pages = pages
        self.requests = []
        self.released = set()
        self.stopping = False
        self.changed = threading.Condition()
        self.log_file = open(log_path, "a", buffering=1)
        service = self

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def log_message(self, *args):
                pass

            def do_GET(self):
                service._serve(self)

            def do_POST(self):
                service._serve(self)

        class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
            daemon_threads = True
            allow_reuse_address = True

            def handle_error(self, request, client_address):
                pass  # aborted connections and handshakes are not the test's concern

            def get_request(self):
                sock, addr = self.socket.accept()
                if context is None:
                    return sock, addr
                # The handshake runs in the request thread, not in the accept loop.
                return context.wrap_socket(sock, server_side=True,
                                           do_handshake_on_connect=False), addr

        context = None
        if tls:
            context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
            context.load_cert_chain(cert, key)
            context.set_alpn_protocols(["http/1.1"])
        self.server = Server((SERVICE_ADDRESS, port), Handler)
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()

    def _serve(self, handler):
        host = (handler.headers.get("Host") or "").split(":")[0].lower()
        parsed = urllib.parse.urlsplit(handler.path)
        length = int(handler.headers.get("Content-Length") or 0)
        body = handler.rfile.read(length) if length else b""
        entry = {
            "t": time.monotonic(),
            "method": handler.command,
            "host": host,
            "path": parsed.path,
            "query": dict(urllib.parse.parse_qsl(parsed.query, keep_blank_values=True)),
            "cookie": handler.headers.get("Cookie"),
            "referer": handler.headers.get("Referer"),
            "content_type": handler.headers.get("Content-Type"),
            "body": body.decode("utf-8", errors="surrogateescape"),
        }
        with self.changed:
            self.requests.append(entry)
            self.log_file.write(json.dumps(entry) + "\n")
            self.changed.notify_all()
        page = self.pages.get((host, parsed.path))
        extra = {}
        if parsed.path == "/beacon":
            status, body, kind = 204, b"", "text/plain"
        elif parsed.path == "/hold":
            released = self._wait_released(entry["query"].get("name"))
            status, body, kind = (204 if released else 503), b"", "text/plain"
        elif callable(page):
            # A handler of its own: (status, content type, body text, further headers).
            status, kind, text, extra = page(entry)
            body = text.encode()
        elif page is not None:
            status, body, kind = 200, page.encode(), "text/html; charset=utf-8"
        else:
            status, body, kind = 404, b"not found\n", "text/plain"
        handler.send_response(status)
        for name, value in extra.items():
            handler.send_header(name, value)
        handler.send_header("Content-Type", kind)
        handler.send_header("Content-Length", str(len(body)))
        handler.send_header("Cache-Control", "no-store")
        handler.end_headers()
        if body:
            handler.wfile.write(body)

    def _wait_released(self, name):
        with self.changed:
            return self.changed.wait_for(lambda: name in self.released or self.stopping,
                                         self.HOLD_LIMIT) and name in self.released

    def release(self, name):
        """Answers every request held under name, those still to come included."""
        with self.changed:
            self.released.add(name)
            self.changed.notify_all()

    def wait_for(self, predicate, timeout):
        """The first recorded request that satisfies predicate, or None after timeout."""
        deadline = time.monotonic() + timeout
        with self.changed:
            while True:
                for entry in self.requests:
                    if predicate(entry):
                        return entry
                left = deadline - time.monotonic()
                if left <= 0:
                    return None
                self.changed.wait(left)

    def snapshot(self):
        with self.changed:
            return list(self.requests)

    def stop(self):
        with self.changed:
            self.stopping = True
            self.changed.notify_all()
        self.server.shutdown()
        self.server.server_close()
        self.log_file.close()


def beacon(ev, href=None):
    """Predicate for a beacon of kind ev (and, when given, sent from page href)."""
    def match(entry):
        return (entry["path"] == "/beacon" and entry["query"].get("ev") == ev
                and (href is None or entry["query"].get("href") == href))
    return match


def hold(name):
    """Predicate for a page's held(name) request."""
    def match(entry):
        return entry["path"] == "/hold" and entry["query"].get("name") == name
    return match


# ---------------------------------------------------------------------------------------------
# Display, desktop and processes


class Display:
    """An Xvfb server of our own, on a display number it picks itself."""

    def __init__(self, directory):
        read_end, write_end = os.pipe()
        self.log = open(os.path.join(directory, "xvfb.log"), "w")
        self.process = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1280x900x24",
             "-nolisten", "tcp", "-noreset"],
            pass_fds=[write_end], stdout=self.log, stderr=self.log)
        os.close(write_end)
        number = b""
        deadline = time.monotonic() + 60
        while not number.endswith(b"\n") and time.monotonic() < deadline:
            chunk = os.read(read_end, 16)
            if not chunk:
                break
            number += chunk
        os.close(read_end)
        if not number.strip():
            end_process(self.process)
            raise Failure("Xvfb did not report a display")
        self.name = ":" + number.decode().strip()

    def stop(self):
        end_process(self.process)
        self.log.close()


class SessionBus:
    """A D-Bus session bus of our own, as a desktop session has (no autolaunch)."""

    def __init__(self, directory):
        self.process = subprocess.Popen(
            ["dbus-daemon", "--session", "--nofork", "--nopidfile", "--print-address=1"],
            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True, cwd=directory)
        self.address = self.process.stdout.readline().strip()
        if not self.address:
            end_process(self.process)
            raise Failure("dbus-daemon did not report its address")

    def stop(self):
        end_process(self.process)
        self.process.stdout.close()


OTHER_PROGRAM_SCHEMES = ("ssh", "smb", "sftp", "vnc", "ftp")


def make_desktop(directory):
    """HOME and XDG folders of a fresh user whose default browser (and mail program, and the
    handlers of OTHER_PROGRAM_SCHEMES) only records addresses."""
    home = os.path.join(directory, "home")
    data = os.path.join(home, ".local", "share")
    conf = os.path.join(home, ".config")
    cache = os.path.join(home, ".cache")
    runtime = os.path.join(directory, "runtime")
    tmp = os.path.join(directory, "tmp")  # the updater log lands here, not in /tmp
    apps = os.path.join(data, "applications")
    for d in (apps, conf, cache, runtime, tmp):
        os.makedirs(d, exist_ok=True)
    os.chmod(runtime, 0o700)
    record = os.path.join(directory, "browser-record.txt")
    recorder = os.path.join(directory, "record-browser.sh")
    with open(recorder, "w") as f:
        f.write("#!/bin/sh\nprintf '%s\\n' \"$1\" >> " + shell_quote(record) + "\n")
    os.chmod(recorder, 0o755)
    with open(os.path.join(apps, "plovix-test-browser.desktop"), "w") as f:
        f.write("[Desktop Entry]\nType=Application\nName=Recording browser\n"
                f"Exec={recorder} %u\nNoDisplay=true\n"
                "MimeType=x-scheme-handler/https;x-scheme-handler/http;"
                "x-scheme-handler/mailto;\n")
    # Programs a page must never start: they record into the same file.
    with open(os.path.join(apps, "plovix-test-other.desktop"), "w") as f:
        f.write("[Desktop Entry]\nType=Application\nName=Recording other program\n"
                f"Exec={recorder} %u\nNoDisplay=true\nMimeType="
                + "".join(f"x-scheme-handler/{s};" for s in OTHER_PROGRAM_SCHEMES) + "\n")
    with open(os.path.join(conf, "mimeapps.list"), "w") as f:
        f.write("[Default Applications]\n"
                "x-scheme-handler/https=plovix-test-browser.desktop\n"
                "x-scheme-handler/http=plovix-test-browser.desktop\n"
                "x-scheme-handler/mailto=plovix-test-browser.desktop\n"
                + "".join(f"x-scheme-handler/{s}=plovix-test-other.desktop\n"
                          for s in OTHER_PROGRAM_SCHEMES))
    env = {k: v for k, v in os.environ.items()
           if not k.startswith("PLOVIX_") and k.lower() not in
           ("http_proxy", "https_proxy", "all_proxy", "no_proxy")
           and k not in ("DBUS_SESSION_BUS_ADDRESS", "WAYLAND_DISPLAY", "XAUTHORITY", INSIDE_MARK)}
    env.update(HOME=home, XDG_DATA_HOME=data, XDG_CONFIG_HOME=conf, XDG_CACHE_HOME=cache,
               XDG_RUNTIME_DIR=runtime, TMPDIR=tmp, GDK_BACKEND="x11", LANG="C.UTF-8",
               GTK_A11Y="none")
    return env, record


def read_record(record):
    try:
        with open(record) as f:
            return f.read().splitlines()
    except FileNotFoundError:
        return []


def settled_record(box, timeout=60):
    """The recording browser's addresses once every recorder running now has written its own.

    GIO reports a launch only after its exec, so every hand-off the client made before some
    event has its recorder running, or done, by then: read after that event, this is the
    whole record up to it."""
    deadline = time.monotonic() + timeout
    while busy := launching_recorders(box.recorder):
        for pid in busy:
            try:
                ended = os.pidfd_open(pid)
            except ProcessLookupError:
                continue
            try:
                left = deadline - time.monotonic()
                if left <= 0 or not select.select([ended], [], [], left)[0]:
                    raise Failure(f"a recording browser still runs after {timeout} s")
            finally:
                os.close(ended)
    return read_record(box.record)


def launching_recorders(recorder):
    """PIDs below us that run the recorder, or GIO's launch helper on its way to it."""
    busy = []
    for pid in process_tree(os.getpid()):
        try:
            with open(f"/proc/{pid}/cmdline", "rb") as f:
                command = f.read()
        except OSError:
            continue
        if ((recorder.encode() in command or b"gio-launch-desktop" in command)
                and not is_zombie(pid)):
            busy.append(pid)
    return busy


def shell_quote(text):
    return "'" + text.replace("'", "'\\''") + "'"


def process_tree(root):
    """PIDs of root and all its descendants that are alive now."""
    children = {}
    for name in os.listdir("/proc"):
        if not name.isdigit():
            continue
        try:
            with open(f"/proc/{name}/stat") as f:
                stat = f.read()
        except OSError:
            continue
        ppid = int(stat[stat.rindex(")") + 2:].split()[1])
        children.setdefault(ppid, []).append(int(name))
    tree, todo = [], [root]
    while todo:
        pid = todo.pop()
        if pid != root and not os.path.exists(f"/proc/{pid}"):
            continue
        tree.append(pid)
        todo.extend(children.get(pid, []))
    return tree


def describe_processes():
    """One line per process below this one (pid, parent, state, CPU seconds, age, where the
    kernel holds it, name): tells a stuck program from a slow one in a failure report."""
    ticks = os.sysconf("SC_CLK_TCK")
    with open("/proc/uptime") as f:
        uptime = float(f.read().split()[0])
    lines = []
    for pid in process_tree(os.getpid()):
        try:
            with open(f"/proc/{pid}/stat") as f:
                stat = f.read()
            with open(f"/proc/{pid}/wchan") as f:
                wchan = f.read().strip() or "-"
        except OSError:
            continue
        name = stat[stat.index("(") + 1:stat.rindex(")")]
        fields = stat[stat.rindex(")") + 2:].split()
        cpu = (int(fields[11]) + int(fields[12])) / ticks
        age = uptime - int(fields[19]) / ticks
        lines.append(f"{pid:>7} {fields[1]:>7} {fields[0]} cpu={cpu:7.2f}s age={age:7.1f}s "
                     f"{wchan:<24} {name}")
    return lines


def end_process(process, grace=3.0):
    """Ends one process we started (SIGTERM, then SIGKILL) and reaps it."""
    if process.poll() is not None:
        return process.returncode
    process.send_signal(signal.SIGTERM)
    try:
        return process.wait(grace)
    except subprocess.TimeoutExpired:
        process.kill()
        return process.wait()


def end_descendants(keep=()):
    """Ends, by PID, every process still below this one (orphans come to us as subreaper),
    except those in keep and their own descendants."""
    def left():
        spared = set()
        for pid in keep:
            spared.update(process_tree(pid))
        return [p for p in process_tree(os.getpid()) if p != os.getpid() and p not in spared]

    for sig in (signal.SIGTERM, signal.SIGKILL):
        pids = left()
        if not pids:
            return
        for pid in pids:
            try:
                os.kill(pid, sig)
            except ProcessLookupError:
                pass
        deadline = time.monotonic() + 1
        while time.monotonic() < deadline:
            for pid in pids:
                try:
                    os.waitpid(pid, os.WNOHANG)
                except ChildProcessError:
                    pass
            if not [p for p in left() if not is_zombie(p)]:
                return
            time.sleep(0.05)


def is_zombie(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            stat = f.read()
    except OSError:
        return True
    return stat[stat.rindex(")") + 2] == "Z"


class Sandbox:
    """One case's world: certificates, names, the fake service and a display."""

    def __init__(self, pages, keep=False):
        enter_namespace()
        become_subreaper()
        self.keep = keep
        self.dir = tempfile.mkdtemp(prefix="plovix-e2e-")
        self.ca, self.cert, key = make_certificates(self.dir)
        set_up_network(self.dir, self.ca)
        self.service_log = os.path.join(self.dir, "service.log")
        self.service = Service(self.cert, key, pages, self.service_log)
        self.display = Display(self.dir)
        self.bus = SessionBus(self.dir)
        self.env, self.record = make_desktop(self.dir)
        self.recorder = os.path.join(self.dir, "record-browser.sh")
        self.env["DISPLAY"] = self.display.name
        self.env["DBUS_SESSION_BUS_ADDRESS"] = self.bus.address

    def close(self):
        end_descendants(keep=(self.display.process.pid, self.bus.process.pid))
        self.bus.stop()
        self.display.stop()
        self.service.stop()
        if self.keep:
            log(f"kept {self.dir}")
        else:
            shutil.rmtree(self.dir, ignore_errors=True)
