"""Starts the built tessaran-server on a free loopback port for a test."""
import os
import random
import resource
import signal
import socket
import subprocess
import time
import http.client

import pytest

BIN = os.environ.get("TESSARAN_SERVER_BIN") or os.path.join(
    os.path.dirname(__file__), "..", "..", "build", "release", "server", "tessaran-server")
SITE = os.path.realpath(os.path.join(os.path.dirname(__file__), "..", "..", "examples", "site"))


def free_port(kind=socket.SOCK_STREAM):
    """A loopback port nobody holds now, taken below the kernel's range of
    source ports: a port the kernel hands out for bind(0) can be given the
    next moment to another test's outgoing connection, and the server that
    was meant to listen on it then fails to start."""
    low, _ = _source_ports()
    for _ in range(200):
        port = random.randrange(10000, low)
        with socket.socket(socket.AF_INET, kind) as s:
            try:
                s.bind(("127.0.0.1", port))
            except OSError:
                continue
            return port
    raise RuntimeError(f"no free port found below {low}")


def _source_ports():
    try:
        with open("/proc/sys/net/ipv4/ip_local_port_range") as f:
            low, high = (int(x) for x in f.read().split())
    except (OSError, ValueError):
        low, high = 32768, 60999
    return max(low, 11000), high


def wait_until_listening(proc, port, seconds=10):
    """True once the port takes connections; False when the process ended
    or the time ran out first."""
    deadline = time.time() + seconds
    while True:
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=1):
                return True
        except OSError:
            if proc.poll() is not None or time.time() > deadline:
                return False
            time.sleep(0.05)


def did_not_start(proc):
    """The error for a server that never took connections, with its output;
    one still running (too slow to listen) is ended first, not waited for."""
    if proc.poll() is None:
        proc.kill()
    out, err = proc.communicate()
    return RuntimeError(f"server did not start: {out!r} {err!r}")


def read_until_close(sock):
    data = b""
    while True:
        chunk = sock.recv(65536)
        if not chunk:
            return data
        data += chunk


class Server:
    def __init__(self, directory, *args, env=None, nofile=None):
        self.dir = str(directory)
        full_env = {k: v for k, v in os.environ.items() if not k.startswith("TESSARAN_SERVER_")}
        full_env.pop("BUILD_ID", None)
        full_env.update(env or {})
        # Another test's process can take the port between the pick and the
        # server's bind; that one start is tried again on a new port.
        for attempt in range(3):
            self.port = free_port()
            self.proc = subprocess.Popen(
                [BIN, "--serve", self.dir, "--addr", f"127.0.0.1:{self.port}", *args],
                stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=full_env,
                preexec_fn=(lambda: resource.setrlimit(resource.RLIMIT_NOFILE, (nofile, nofile))) if nofile else None)
            if wait_until_listening(self.proc, self.port, 10):
                break
            error = did_not_start(self.proc)
            if attempt == 2 or "Address already in use" not in str(error):
                raise error
        self.out = self.err = None

    def conn(self, timeout=10):
        return http.client.HTTPConnection("127.0.0.1", self.port, timeout=timeout)

    def get(self, path, method="GET", headers=None, body=None):
        c = self.conn()
        c.request(method, path, body=body, headers=headers or {})
        r = c.getresponse()
        data = r.read()
        c.close()
        return r, data

    def signal(self, sig=signal.SIGINT):
        self.proc.send_signal(sig)

    def finish(self, timeout=15):
        """Waits for the end; gives (status, stdout, stderr)."""
        out, err = self.proc.communicate(timeout=timeout)
        self.out, self.err = out.decode(), err.decode()
        return self.proc.returncode, self.out, self.err

    def stop(self):
        if self.proc.poll() is None:
            self.signal(signal.SIGINT)
            try:
                return self.finish()
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.communicate()
        return self.proc.returncode, self.out, self.err


@pytest.fixture
def start():
    servers = []

    def make(directory=SITE, *args, env=None, nofile=None):
        s = Server(directory, *args, env=env, nofile=nofile)
        servers.append(s)
        return s

    yield make
    for s in servers:
        if s.proc.poll() is None:
            s.proc.kill()
            s.proc.communicate()


@pytest.fixture
def site(tmp_path):
    """A served directory with files of each kind, a secret beside it and
    symbolic links that lead out."""
    root = tmp_path / "site"
    (root / "sub").mkdir(parents=True)
    (root / "index.html").write_text("<h1>home</h1>")
    (root / "sub" / "index.html").write_text("<p>sub</p>")
    (root / "hello.txt").write_text("hello, world\n")
    (root / "data.json").write_text('{"a": 1}')
    (root / "style.css").write_text("body { color: red; }\n" * 100)
    (root / "logo.png").write_bytes(b"\x89PNG\r\n\x1a\n" + b"\0" * 200)
    (root / "big.bin").write_bytes(os.urandom(1 << 20))
    (root / "a b.txt").write_text("space")
    (tmp_path / "secret.txt").write_text("TOP-SECRET")
    (root / "leak.txt").symlink_to(tmp_path / "secret.txt")
    (root / "out").symlink_to(tmp_path)
    return root


# CTest runs each file as one entry and sets TESSARAN_SKIP_EXIT: a file whose
# tests passed but some were skipped (or failed as expected) then exits with
# that status, which the entry reports as not run, so a skip is seen instead
# of passing as a pass. A failure keeps pytest's own status.
_not_run = []


def pytest_runtest_logreport(report):
    if report.skipped:
        _not_run.append(report.nodeid)


def pytest_sessionfinish(session, exitstatus):
    code = os.environ.get("TESSARAN_SKIP_EXIT")
    if code and _not_run and exitstatus == 0:
        session.exitstatus = int(code)
