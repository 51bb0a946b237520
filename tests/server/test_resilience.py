"""One bad request cannot take a worker away: a handler that allocates
without bound under a small heap budget gets MemoryError and its 500, one
that keeps the CPU is cut by its time-out; the worker's other requests are
answered and it serves on."""
import concurrent.futures
import os
import socket
import threading
import time

import requests

from test_app import AppServer

HERE = os.path.dirname(os.path.abspath(__file__))
APP = os.path.join(HERE, "apps", "resilience.py")


def test_unbounded_allocation_gets_memory_error_and_the_worker_serves_on():
    s = AppServer(APP, "--workers", "1", "--heap-budget", "96mb")
    try:
        assert s.get("/ok").json() == {"ok": True}
        with concurrent.futures.ThreadPoolExecutor(4) as pool:
            # Requests parked on the same worker while it runs out of budget.
            parked = [pool.submit(s.get, "/nap?s=0.5") for _ in range(3)]
            time.sleep(0.1)
            for path in ("/hog", "/hog-list", "/hog"):
                r = s.get(path)
                assert r.status_code == 500, (path, r.status_code, r.text)
                assert r.json()["detail"] == "internal error"
                assert r.headers.get("x-fault-id")
                assert s.get("/ok").json() == {"ok": True}
            for f in parked:
                r = f.result(timeout=30)
                assert r.status_code == 200 and r.json() == {"napped": True}
        # The worker still answers, many times over.
        for _ in range(20):
            assert s.get("/ok").status_code == 200
    finally:
        assert s.stop() == 0
    assert "MemoryError: the heap budget of 96000000 bytes is spent" in s.err
    assert "ended:" not in s.err


def test_a_refused_budget_value_stops_start_up():
    s = None
    try:
        s = AppServer(APP, "--heap-budget", "lots")
    except RuntimeError as e:
        assert "--heap-budget needs a size: 512MB, 2GB, or 0 for none" in str(e)
    else:
        s.stop()
        raise AssertionError("the server started with --heap-budget lots")


def test_endless_loop_is_cut_by_the_route_timeout_and_the_worker_is_back():
    s = AppServer(APP, "--workers", "1", "--handler-timeout", "1s")
    try:
        assert s.get("/ok").json() == {"ok": True}
        # (path, the limit the answer names): the route's, else the default.
        for path, limit in (("/spin", "500 ms"), ("/aspin", "500 ms"), ("/spin-default", "1 s")):
            t = time.monotonic()
            r = s.get(path)
            took = time.monotonic() - t
            assert r.status_code == 503, (path, r.status_code, r.text)
            assert r.json()["detail"] == "the handler did not answer within " + limit
            assert took < 3, (path, took)
            assert s.get("/ok").json() == {"ok": True}
        # While one handler spins, a request parked before it is still answered.
        with concurrent.futures.ThreadPoolExecutor(2) as pool:
            parked = pool.submit(s.get, "/nap?s=0.2")
            time.sleep(0.05)
            assert s.get("/spin").status_code == 503
            assert parked.result(timeout=10).json() == {"napped": True}
    finally:
        assert s.stop() == 0
    # Each cut request has its access-log line with the time-out answer.
    assert s.out.count("503 GET /spin ") == 2 and "503 GET /aspin " in s.out


def test_a_busy_worker_leaves_new_connections_to_the_others():
    s = AppServer(APP, "--workers", "2", "--handler-timeout", "6s")
    try:
        with concurrent.futures.ThreadPoolExecutor(20) as pool:
            # Both workers have loaded the app before one of them spins.
            assert all(r.status_code == 200 for r in pool.map(lambda _: s.get("/ok"), range(20)))
            spinner = pool.submit(s.get, "/spin-default")
            time.sleep(0.3)

            def fresh(_):
                t = time.monotonic()
                c = socket.create_connection(("127.0.0.1", s.port), timeout=3)
                try:
                    c.sendall(b"GET /ok HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n")
                    data = read_all(c, 3)
                except TimeoutError:
                    data = b"(no answer)"
                finally:
                    c.close()
                return data.split(b"\r\n", 1)[0], time.monotonic() - t

            answers = list(pool.map(fresh, range(20)))
            assert [a for a, _ in answers] == [b"HTTP/1.1 200 OK"] * 20, answers
            assert max(t for _, t in answers) < 3
            assert not spinner.done()  # the other worker was still busy meanwhile
            assert spinner.result(timeout=10).status_code == 503
    finally:
        assert s.stop() == 0


class HungUpstream:
    """A TCP server that takes connections and never answers; counts the
    ones its peer has closed."""

    def __init__(self):
        self.sock = socket.socket()
        self.sock.bind(("127.0.0.1", 0))
        self.sock.listen(512)
        self.port = self.sock.getsockname()[1]
        self.conns = []
        self.lock = threading.Lock()
        threading.Thread(target=self._accept, daemon=True).start()

    def _accept(self):
        while True:
            try:
                c, _ = self.sock.accept()
            except OSError:
                return
            with self.lock:
                self.conns.append(c)

    def open_count(self):
        with self.lock:
            conns = list(self.conns)
        n = 0
        for c in conns:
            c.setblocking(False)
            try:
                while True:
                    data = c.recv(65536)
                    if not data:
                        break  # the server closed its side
            except BlockingIOError:
                n += 1
        return n

    def close(self):
        self.sock.close()
        for c in self.conns:
            c.close()


def open_sockets(pid):
    n = 0
    for fd in os.listdir(f"/proc/{pid}/fd"):
        try:
            n += os.readlink(f"/proc/{pid}/fd/{fd}").startswith("socket:")
        except FileNotFoundError:
            pass  # closed since the listing (a client's connection ending)
    return n


def test_abandoned_requests_leave_no_upstream_socket():
    up = HungUpstream()
    s = AppServer(APP, "--workers", "1")
    try:
        # One call that times out first: the worker's client (and its own
        # sockets) exists before the count is taken.
        assert s.get(f"/upstream?port={up.port}&timeout=0.2").status_code == 500
        deadline = time.monotonic() + 5
        while up.open_count() and time.monotonic() < deadline:
            time.sleep(0.05)
        before = open_sockets(s.proc.pid)
        clients = []
        for _ in range(100):
            c = socket.create_connection(("127.0.0.1", s.port))
            c.sendall(f"GET /upstream?port={up.port} HTTP/1.1\r\nHost: x\r\n\r\n".encode())
            clients.append(c)
        deadline = time.monotonic() + 10
        while len(up.conns) < 101 and time.monotonic() < deadline:
            time.sleep(0.05)
        assert len(up.conns) == 101
        for c in clients:
            c.close()  # the clients give up
        deadline = time.monotonic() + 10
        while (up.open_count() or open_sockets(s.proc.pid) > before) and time.monotonic() < deadline:
            time.sleep(0.1)
        assert up.open_count() == 0
        assert open_sockets(s.proc.pid) <= before
        assert s.get("/ok").status_code == 200
    finally:
        assert s.stop() == 0
        up.close()


def test_an_upstream_call_without_a_timeout_gets_the_default():
    up = HungUpstream()
    s = AppServer(APP, "--workers", "1", "--http-timeout", "300ms")
    try:
        t = time.monotonic()
        r = s.get(f"/upstream?port={up.port}")
        assert r.status_code == 500, r.text
        assert time.monotonic() - t < 3
        # The call's own timeout wins over the default.
        t = time.monotonic()
        assert s.get(f"/upstream?port={up.port}&timeout=1").status_code == 500
        assert time.monotonic() - t >= 0.9
    finally:
        assert s.stop() == 0
        up.close()
    assert "TimeoutError" in s.err


def read_all(sock, seconds):
    sock.settimeout(seconds)
    data = b""
    while True:
        d = sock.recv(65536)
        if not d:
            return data
        data += d


def test_a_stalled_body_is_answered_408_with_its_access_log_line():
    s = AppServer(APP, "--workers", "1", "--body-timeout", "1s")
    try:
        # (what, head, the part of the body sent before it stops)
        cases = [
            ("short, with a length", "Content-Length: 100", b"a" * 10),
            ("short, nothing sent", "Content-Length: 50", b""),
            ("long, with a length", "Content-Length: 200000", b"a" * 1000),
            ("chunked", "Transfer-Encoding: chunked", b"5\r\nhello\r\n"),
        ]
        for what, head, part in cases:
            c = socket.create_connection(("127.0.0.1", s.port))
            c.sendall(f"POST /len HTTP/1.1\r\nHost: x\r\n{head}\r\n\r\n".encode() + part)
            t = time.monotonic()
            data = read_all(c, 5)
            c.close()
            assert data.startswith(b"HTTP/1.1 408 Request Timeout\r\n"), (what, data[:100])
            assert b"connection: close" in data, what
            assert data.endswith(b'{"detail": "the body stopped arriving for 1s"}'), (what, data[-80:])
            assert 0.9 <= time.monotonic() - t < 3, what
        # A body that comes in full after a pause shorter than the limit is served.
        c = socket.create_connection(("127.0.0.1", s.port))
        c.sendall(b"POST /len HTTP/1.1\r\nHost: x\r\nContent-Length: 4\r\nConnection: close\r\n\r\nab")
        time.sleep(0.3)
        c.sendall(b"cd")
        data = read_all(c, 5)
        assert data.startswith(b"HTTP/1.1 200 OK") and data.endswith(b'{"len": 4}'), data
        c.close()
    finally:
        assert s.stop() == 0
    assert s.out.count("408 POST /len ") == 4


def test_an_answer_given_during_a_drain_says_connection_close():
    s = AppServer(APP, "--workers", "1")
    try:
        c = socket.create_connection(("127.0.0.1", s.port))
        c.sendall(b"GET /nap?s=0.6 HTTP/1.1\r\nHost: x\r\n\r\n")
        time.sleep(0.2)
        s.proc.send_signal(2)  # the drain starts while the answer is owed
        data = read_all(c, 5)
        c.close()
        head = data.split(b"\r\n\r\n", 1)[0].lower()
        assert head.startswith(b"http/1.1 200") and b"\r\nconnection: close" in head, head
        assert data.endswith(b'{"napped": true}')
    finally:
        assert s.stop() == 0


RELOADED = '''import _host
from tessaran_server import App

app = App()


class Slow:
    def __init__(self):
        self.left = 20

    async def next(self):
        if self.left == 0:
            return None
        self.left -= 1
        await _host.sleep(0.1)
        return "tick\\n"


@app.get("/v")
def v(request):
    return {"v": VERSION}


@app.get("/long")
def long(request):
    return (200, [("content-type", "text/plain")], Slow())


VERSION = %d
'''


def test_a_reload_during_a_long_stream_refuses_no_connection(tmp_path):
    app = tmp_path / "app.py"
    app.write_text(RELOADED % 1)
    s = AppServer(str(app), "--workers", "2", "--watch", "--grace", "5s")
    try:
        assert s.get("/v").json() == {"v": 1}
        with concurrent.futures.ThreadPoolExecutor(1) as pool:
            stream = pool.submit(lambda: requests.get(s.base + "/long", timeout=30).text)
            time.sleep(0.3)
            app.write_text(RELOADED % 2)
            seen, refused = set(), []
            deadline = time.monotonic() + 15
            while time.monotonic() < deadline and seen != {2}:
                try:
                    seen = {requests.get(s.base + "/v", timeout=10).json()["v"]} if 2 not in seen else seen
                except requests.ConnectionError as e:
                    refused.append(repr(e))
                time.sleep(0.02)
            assert refused == []
            assert seen == {2}
            assert stream.result(timeout=30) == "tick\n" * 20  # the old image finished it
    finally:
        s.stop()


def test_a_ca_that_forgot_the_account_gets_a_new_one_and_the_old_file_is_kept(tmp_path):
    from acme_peers import free_port as acme_port
    from fake_acme_ca import FakeCa
    from test_acme import AcmeServer
    from test_acme_failures import NAMES, Direct

    side = acme_port()
    ca = FakeCa("ok", side)
    served = tmp_path / "site"
    served.mkdir()
    (served / "index.html").write_text("x")
    tls_dir = tmp_path / "tls"
    try:
        for round_ in range(2):
            s = AcmeServer(served, Direct(ca), side, names=NAMES, extra=("--tls-dir", str(tls_dir)))
            try:
                s.wait_for("serving the new certificate", timeout=30)
            finally:
                s.stop()
            (account_dir,) = [d for d in tls_dir.iterdir() if d.is_dir()]
            if round_ == 0:
                first = (account_dir / "account.json").read_text()
                # The CA forgets every account; the next start orders again.
                ca.accounts.clear()
                (account_dir / "cert.pem").unlink()
                (account_dir / "key.pem").unlink()
        kept = list(account_dir.glob("account.json.gone-*"))
        assert len(kept) == 1 and kept[0].read_text() == first
        assert (account_dir / "account.json").read_text() != first
        assert len(ca.accounts) == 1
        assert ca.errors and all("no kid" in e for e in ca.errors), ca.errors  # the old account's refusal
    finally:
        ca.stop()
