"""--runtime cpython with real CPython workers: the same answers as the own
runtime, streamed answers, cancels, broadcasts, a worker killed and
restarted, start-ups that fail or hang, and a stop that leaves no worker."""
import hashlib
import os
import re
import shutil
import signal
import socket
import struct
import subprocess
import threading
import time

import pytest
import requests

from conftest import BIN, free_port, wait_until_listening

HERE = os.path.dirname(os.path.abspath(__file__))
APPS = os.path.join(HERE, "apps")
BOTH = os.path.join(APPS, "both.py")
POOL = os.path.join(APPS, "pool_app.py")
SESSIONS = os.path.join(APPS, "sessions.py")
HELLO = os.path.realpath(os.path.join(HERE, "..", "..", "examples", "hello", "app.py"))
PYTHON = "/usr/bin/python3"


def workers_of(app):
    """Process ids of CPython workers running `app` (read from /proc)."""
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/cmdline", "rb") as f:
                args = f.read().split(b"\0")
        except OSError:
            continue
        if b"tessaran_server._cpython" in args and app.encode() in args:
            found.append(int(entry))
    return found


class PoolServer:
    def __init__(self, app, *args, env=None, wait=True):
        self.port = free_port()
        full = {k: v for k, v in os.environ.items() if not k.startswith("TESSARAN_")}
        full.update(env or {})
        self.proc = subprocess.Popen([BIN, app, "--addr", f"127.0.0.1:{self.port}", *args],
                                     stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=full)
        self.base = f"http://127.0.0.1:{self.port}"
        self.out = self.err = ""
        self.err_lines = []
        self._reader = threading.Thread(target=self._read_err, daemon=True)
        self._reader.start()
        if wait and not wait_until_listening(self.proc, self.port, 60):
            self.proc.kill()
            self.finish()
            raise RuntimeError(f"server did not start: {self.err}")

    def _read_err(self):
        for line in self.proc.stderr:
            self.err_lines.append(line.decode("utf-8", "replace"))

    def wait_for_err(self, text, seconds=20):
        deadline = time.time() + seconds
        while time.time() < deadline:
            if any(text in line for line in self.err_lines):
                return True
            time.sleep(0.05)
        return False

    def get(self, path, **kw):
        kw.setdefault("timeout", 20)
        return requests.get(self.base + path, **kw)

    def finish(self, timeout=30):
        self.proc.wait(timeout=timeout)
        out = self.proc.stdout.read()
        self._reader.join(5)
        self.out, self.err = out.decode(), "".join(self.err_lines)
        return self.proc.returncode

    def stop(self):
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGINT)
        return self.finish()


@pytest.fixture
def serve():
    servers = []

    def make(app, *args, **kw):
        s = PoolServer(app, *args, **kw)
        servers.append(s)
        return s

    yield make
    for s in servers:
        if s.proc.poll() is None:
            s.proc.kill()
            s.finish()


def cpython(*extra):
    return ["--runtime", "cpython", "--python", PYTHON, *extra]


# One table, run against both runtimes: (app, method, path, kwargs).
SAME = [
    (HELLO, "GET", "/", {}),
    (HELLO, "GET", "/hello/w%C3%B6rld?lang=de", {}),
    (HELLO, "GET", "/index.html", {}),
    (HELLO, "HEAD", "/", {}),
    (HELLO, "GET", "/nothing-here", {}),
    (BOTH, "GET", "/", {}),
    (BOTH, "GET", "/params/one/two", {}),
    (BOTH, "GET", "/tail/a/b/c.txt", {}),
    (BOTH, "GET", "/query?x=1&x=2&y=%20z&flag", {}),
    (BOTH, "POST", "/form", {"data": {"a": "1", "b": "two words"}}),
    (BOTH, "POST", "/json", {"json": {"n": [1, 2, {"k": None}]}}),
    (BOTH, "POST", "/json", {"data": b"not json"}),
    (BOTH, "GET", "/cookies", {"headers": {"cookie": "a=1; b=two"}}),
    (BOTH, "GET", "/header", {"headers": {"x-test": "value"}}),
    (BOTH, "GET", "/created", {}),
    (BOTH, "GET", "/missing", {}),
    (BOTH, "GET", "/teapot", {}),
    (BOTH, "GET", "/bytes", {}),
    (BOTH, "GET", "/cached", {}),
    (BOTH, "GET", "/count?n=4", {}),
    (BOTH, "HEAD", "/count?n=4", {}),
    (BOTH, "DELETE", "/item/9", {}),
    (BOTH, "POST", "/", {}),
    (BOTH, "PATCH", "/item/9", {}),
    (BOTH, "GET", "/gen", {}),
    (BOTH, "GET", "/agen/3", {}),
    (BOTH, "GET", "/agen/three", {}),
    (BOTH, "GET", "/file.txt", {}),
    (BOTH, "GET", "/file.txt", {"headers": {"origin": "https://ok.example"}}),
    (BOTH, "GET", "/file.txt", {"headers": {"origin": "https://other.example"}}),
]

KEPT_HEADERS = ("content-type", "cache-control", "x-made", "content-length", "allow",
                "access-control-allow-origin", "vary")


def answer_of(base, method, path, kw):
    r = requests.request(method, base + path, timeout=20, **kw)
    headers = {k: r.headers[k] for k in KEPT_HEADERS if k in r.headers}
    body = r.content
    if r.headers.get("content-type", "").startswith("application/json") and body:
        body = r.json()
    return r.status_code, headers, body


def test_both_runtimes_answer_alike(serve):
    for app in (HELLO, BOTH):
        own = serve(app, "--workers", "2")
        pool = serve(app, "--workers", "2", *cpython())
        for a, method, path, kw in SAME:
            if a != app:
                continue
            mine = answer_of(own.base, method, path, kw)
            theirs = answer_of(pool.base, method, path, kw)
            assert theirs == mine, (method, path)
        assert pool.stop() == 0
        lines = pool.out.splitlines()
        name = os.path.basename(app)[:-3]
        assert lines[0] == f"tessaran-server: {name} on http://127.0.0.1:{pool.port}, 2 worker(s), handlers on CPython"
        assert own.stop() == 0
        banner = [line for line in lines[1:] if line.startswith("  ")]
        assert banner and banner == [line for line in own.out.splitlines()[1:] if line.startswith("  ")]


def test_request_fields_reach_the_worker(serve):
    s = serve(POOL, "--workers", "1", *cpython())
    r = s.get("/request?q=1", headers={"x-request-id": "abc", "traceparent":
                                       "00-0af7651916cd43dd8448eb211c80319c-b7ad6b7169203331-01"})
    got = r.json()
    assert got["method"] == "GET" and got["path"] == "/request" and got["query_string"] == "q=1"
    assert got["request_id"] == "abc"
    assert got["traceparent"] == "00-0af7651916cd43dd8448eb211c80319c-b7ad6b7169203331-01"
    assert got["params"] == {} and isinstance(got["route"], int)
    assert "session" not in got and "user" not in got


def test_sessions_and_principals_pass_through(serve, tmp_path):
    shutil.copy(SESSIONS, tmp_path / "app.py")
    s = serve(str(tmp_path / "app.py"), "--workers", "2", *cpython())

    def get(path, cookie=None, method="GET", **kw):
        headers = {"connection": "close"}
        if cookie:
            headers["cookie"] = cookie
        return requests.request(method, s.base + path, headers=headers, timeout=20, **kw)

    # The worker's session header becomes the sealed cookie and never leaves.
    r = get("/count", params={"user": "ann"})
    assert r.text == "1"
    assert not [h for h in r.headers if h.lower().startswith("x-tessaran")]
    cookie = r.headers["set-cookie"].split(";")[0]
    assert cookie.startswith("app_session=") and "ann" not in cookie
    # The session comes back to the workers opened, and its principal too.
    for _ in range(4):
        peek = get("/peek", cookie).json()
        assert peek["session"] == {"n": 1, "user": "ann"} and peek["text"] == '{"n":1,"user":"ann"}'
    assert get("/me", cookie).json() == {"user": "ann"}
    assert get("/me").status_code == 401
    # Several session headers give several cookies in order; none of the
    # two headers, in any case, reaches the client.
    r = get("/raw", params=[("X-Tessaran-Session", "a"), ("x-TESSARAN-session", "-"),
                            ("X-Tessaran-Session-Revoke", "nobody"), ("x-kept", "1")])
    assert r.headers["x-kept"] == "1"
    assert not [h for h in r.headers if h.lower().startswith("x-tessaran")]
    cookies = r.raw.headers.getlist("set-cookie")
    assert len(cookies) == 2 and "Max-Age=1209600" in cookies[0] and "Max-Age=0" in cookies[1]
    # A revocation the worker asks for is carried out: the old cookie names nobody.
    r = get("/sign-out", cookie, method="POST")
    assert r.text == "signed out" and "Max-Age=0" in r.headers["set-cookie"]
    assert get("/me", cookie).status_code == 401
    assert get("/peek", cookie).json()["session"] is None
    assert s.stop() == 0
    assert (tmp_path / ".tessaran_session_secret").exists()


def test_streamed_answers(serve):
    s = serve(POOL, "--workers", "2", *cpython())
    start = time.time()
    with requests.get(s.base + "/stream?n=5&gap=0.2", stream=True, timeout=20) as r:
        assert r.status_code == 200
        lines = r.iter_lines(chunk_size=1)
        assert next(lines) == b"chunk 1"
        assert time.time() - start < 0.8  # the first chunk came before the rest were made
        rest = list(lines)
    assert rest == [b"chunk %d" % i for i in range(2, 6)]
    # A whole body over the frame size goes in pieces and arrives whole.
    big = s.get("/big")
    assert big.status_code == 200 and big.content == b"z" * (3 << 20)
    # A stream that fails midway: the body ends short, the failure is logged.
    with pytest.raises(requests.exceptions.RequestException):
        s.get("/broken").content
    assert s.wait_for_err("failed: ValueError: the source dried up")
    assert s.get("/pid").status_code == 200


@pytest.mark.parametrize("hide_uvloop, loop", [(False, "uvloop"), (True, "asyncio")])
def test_the_worker_loop_is_uvloop_else_asyncio(serve, tmp_path, hide_uvloop, loop):
    args = []
    if hide_uvloop:
        # A uvloop that will not import, found first on the workers' path.
        (tmp_path / "uvloop.py").write_text("raise ImportError('no uvloop here')\n")
        args = ["--path", str(tmp_path)]
    s = serve(POOL, "--workers", "1", "--body-limit", "32MB", *args, *cpython())
    assert s.get("/loop").json() == {"loop": loop}
    # Pipelined requests on one connection all come back, in order.
    with socket.create_connection(("127.0.0.1", s.port)) as c:
        c.sendall(b"".join(f"GET /header?v=n{i} HTTP/1.1\r\nhost: x\r\n\r\n".encode() for i in range(50)))
        got = b""
        c.settimeout(20)
        while got.count(b"\r\n\r\nok") < 50:
            more = c.recv(65536)
            assert more, got[-200:]
            got += more
    assert re.findall(rb"x-echo: (n\d+)", got) == [b"n%d" % i for i in range(50)]
    with requests.get(s.base + "/stream?n=3&gap=0.01", timeout=20) as r:
        assert r.text == "chunk 1\nchunk 2\nchunk 3\n"
    # A body over hundreds of reads arrives whole, and in time: the worker
    # does not copy what it holds again at every read.
    body = os.urandom(24 << 20)
    r = requests.post(s.base + "/digest", data=body, timeout=30)
    assert r.json() == {"size": len(body), "sha256": hashlib.sha256(body).hexdigest()}


def test_answer_heads_that_need_escapes_or_cannot_be_written(serve):
    s = serve(POOL, "--workers", "1", *cpython())
    for value in ('a "quoted" \\ value', "caf\u00e9", ""):
        r = s.get("/header", params={"v": value})
        assert r.status_code == 200 and r.text == "ok"
        assert r.raw.headers["x-echo"].encode("latin-1").decode("utf-8") == value
    # A header value no UTF-8 can carry: a 500 with a fault id, not a
    # request left waiting.
    r = s.get("/header?v=surrogate", headers={"x-request-id": "surrogate-1"}, timeout=10)
    assert r.status_code == 500 and r.json()["id"] == "surrogate-1"
    assert s.wait_for_err("500 surrogate-1")
    assert s.get("/pid").status_code == 200


def shared_dir(s):
    return os.path.join(os.environ.get("TMPDIR", "/tmp"), f"tessaran-server-{s.proc.pid}", "shared")


def test_cancel_when_the_client_leaves(serve):
    s = serve(POOL, "--workers", "1", *cpython())
    for path, marker in (("/slow?s=30&tag=head", "cancelled-head"), ("/stream?n=1000&gap=0.1&tag=body", "stream-closed-body")):
        with socket.create_connection(("127.0.0.1", s.port)) as c:
            c.sendall(f"GET {path} HTTP/1.1\r\nhost: x\r\n\r\n".encode())
            if marker.startswith("stream"):
                assert c.recv(100).startswith(b"HTTP/1.1 200")
            time.sleep(0.5)
        target = os.path.join(shared_dir(s), marker)
        deadline = time.time() + 10
        while not os.path.exists(target) and time.time() < deadline:
            time.sleep(0.05)
        assert os.path.exists(target), marker
    # The worker is still serving.
    assert s.get("/pid").status_code == 200


def test_route_timeout_cancels_the_worker(serve, tmp_path):
    app = tmp_path / "timed.py"
    app.write_text(
        "import asyncio, os\nfrom tessaran_server import App\napp = App()\n"
        "@app.get('/t', timeout=0.3)\nasync def t(request):\n"
        "    try:\n        await asyncio.sleep(10)\n"
        "    except asyncio.CancelledError:\n"
        "        open(os.path.join(os.environ['TESSARAN_SERVER_SHARED'], 'timed-out'), 'w').close()\n"
        "        raise\n")
    s = serve(str(app), "--workers", "1", *cpython())
    start = time.time()
    r = s.get("/t")
    assert r.status_code == 503 and time.time() - start < 3
    target = os.path.join(shared_dir(s), "timed-out")
    deadline = time.time() + 10
    while not os.path.exists(target) and time.time() < deadline:
        time.sleep(0.05)
    assert os.path.exists(target)


def test_broadcast_reaches_every_worker(serve):
    s = serve(POOL, "--workers", "3", *cpython())
    assert s.get("/publish?t=news&m=first").text == "sent"
    assert s.get("/publish?t=news&m=second").text == "sent"
    seen = {}
    deadline = time.time() + 10
    while time.time() < deadline:
        got = s.get("/heard").json()
        seen[got["pid"]] = got["heard"]
        if len(seen) == 3 and all(len(h) == 2 for h in seen.values()):
            break
        time.sleep(0.05)
    assert len(seen) == 3
    for heard in seen.values():
        assert heard == [["news", "first", 1], ["news", "second", 2]]


def test_a_killed_worker_fails_fast_and_comes_back(serve):
    s = serve(POOL, "--workers", "2", *cpython())
    pids = {s.get("/pid").json()["pid"] for _ in range(4)}
    assert len(pids) == 2
    results = {}

    def slow():
        start = time.time()
        try:
            r = s.get("/slow?s=30")
        except requests.exceptions.ConnectionError:
            return  # the survivor's request, cut by the stop at the end
        results["answer"] = (r.status_code, r.json(), r.headers.get("x-fault-id"), time.time() - start)

    threads = [threading.Thread(target=slow) for _ in range(2)]
    for t in threads:
        t.start()
    time.sleep(1)
    victim = sorted(pids)[0]
    os.kill(victim, signal.SIGKILL)
    # The request on the killed worker answers at once; the other sleeps on.
    deadline = time.time() + 5
    while "answer" not in results and time.time() < deadline:
        time.sleep(0.02)
    status, body, fault, took = results["answer"]
    assert status == 503 and took < 3
    assert body["detail"] == "a worker went away; try again" and body["id"] == fault
    assert s.wait_for_err("CPython worker")
    assert s.wait_for_err("exited; starting another")
    assert s.wait_for_err("is back")
    assert any(f"503 {fault}: CPython worker" in line and "exited while answering" in line for line in s.err_lines)
    # Both workers answer again, one of them new.
    later = set()
    deadline = time.time() + 10
    while len(later) < 2 and time.time() < deadline:
        later.add(s.get("/pid").json()["pid"])
    assert len(later) == 2 and victim not in later
    assert s.stop() == 0
    for t in threads:
        t.join(30)


def test_an_app_that_fails_at_import_is_retried_with_a_back_off(serve):
    s = serve(POOL, "--workers", "1", *cpython())
    victim = s.get("/pid").json()["pid"]
    refuse = os.path.join(shared_dir(s), "refuse-import")
    open(refuse, "w").close()
    os.kill(victim, signal.SIGKILL)
    assert s.wait_for_err("exited; starting another")
    def tries():
        return sum("RuntimeError: told to fail at import" in line for line in s.err_lines)
    time.sleep(3)
    # 0.1 s, then 0.2, 0.4, 0.8, 1.6: a handful of tries in 3 s, not a loop.
    assert tries() <= 6, tries()
    # And it does try again, however long each start takes on a loaded machine.
    deadline = time.time() + 20
    while tries() < 2 and time.time() < deadline:
        time.sleep(0.05)
    assert tries() >= 2, tries()
    assert any("would not start: it exited before it was ready (exit code: 1)" in line for line in s.err_lines)
    r = s.get("/pid")
    assert r.status_code == 503 and s.wait_for_err("no CPython worker is running")
    os.unlink(refuse)
    assert s.wait_for_err("CPython worker 0 is back", 15)
    assert s.get("/pid").json()["pid"] != victim


def worker_socket(s):
    """The port of the workers' socket, from a worker's command line."""
    for pid in workers_of(POOL):
        with open(f"/proc/{pid}/cmdline", "rb") as f:
            args = f.read().split(b"\0")
        return int(args[args.index(b"--socket") + 1].rsplit(b":", 1)[1])


def closed_within(conn, seconds):
    conn.settimeout(seconds)
    try:
        return conn.recv(1) == b""
    except ConnectionResetError:
        return True
    except socket.timeout:
        return False


def test_the_workers_socket_refuses_strangers(serve):
    s = serve(POOL, "--workers", "1", *cpython())
    port = worker_socket(s)
    # A hello without this run's token is dropped with a message.
    with socket.create_connection(("127.0.0.1", port)) as c:
        body = b'{"token":"guess"}'
        c.sendall(struct.pack("<IBI", len(body) + 5, 10, 0) + body)
        assert closed_within(c, 5)
    assert s.wait_for_err("did not carry this server's token; dropped")
    # A length past the cap is not waited for.
    with socket.create_connection(("127.0.0.1", port)) as c:
        c.sendall(struct.pack("<IBI", 0xFFFFFFFF, 10, 0))
        assert closed_within(c, 5)
    # A connection that says nothing is closed after a short while.
    start = time.time()
    with socket.create_connection(("127.0.0.1", port)) as c:
        assert closed_within(c, 15)
    assert time.time() - start < 12
    assert s.get("/pid").status_code == 200
    assert not any(guess in s.err for guess in ("guess", os.environ.get("TESSARAN_SERVER_WORKER_TOKEN", "-")))


def test_sigint_stops_every_worker(serve):
    s = serve(POOL, "--workers", "3", *cpython())
    assert len(workers_of(POOL)) == 3
    pool_dir = os.path.dirname(shared_dir(s))
    assert os.stat(pool_dir).st_mode & 0o777 == 0o700
    assert s.stop() == 0
    # Seen once under a loaded parallel run: status 0 without this line; the
    # server's own lines say which way it ended.
    assert s.out.splitlines()[-1] == "tessaran-server: stopped", s.err
    assert workers_of(POOL) == []
    assert not os.path.exists(pool_dir)


@pytest.mark.parametrize("app, env, text", [
    (os.path.join(APPS, "fail_app.py"), {}, "the app did not load on CPython:\nTraceback"),
    (os.path.join(APPS, "hang_app.py"), {"TESSARAN_TEST_POOL_DEADLINE": "2"},
     "the CPython workers did not load the app in time"),
])
def test_start_up_that_fails_leaves_no_worker(serve, app, env, text):
    start = time.time()
    s = serve(app, "--workers", "2", *cpython(), env=env, wait=False)
    assert s.finish(timeout=60) == 2
    assert time.time() - start < 30
    assert text in s.err
    assert "this app refuses to load" in s.err or "fail_app" not in app
    assert workers_of(app) == []


def test_sigint_during_start_up_leaves_no_worker(serve):
    hang = os.path.join(APPS, "hang_app.py")
    s = serve(hang, "--workers", "2", *cpython(), wait=False)
    deadline = time.time() + 20
    while len(workers_of(hang)) < 2 and time.time() < deadline:
        time.sleep(0.05)
    assert len(workers_of(hang)) == 2
    start = time.time()
    s.proc.send_signal(signal.SIGINT)
    assert s.finish() == 2
    assert time.time() - start < 5
    assert "stopped while the CPython workers started" in s.err
    assert workers_of(hang) == []


def test_missing_interpreter_and_module(serve):
    s = serve(HELLO, *cpython(), "--python", "/nonexistent/python3", wait=False)
    assert s.finish() == 2
    assert "tessaran-server: /nonexistent/python3: No such file or directory" in s.err
    # An interpreter that ends before its hello ends start-up at once.
    start = time.time()
    s = serve(HELLO, "--workers", "3", "--runtime", "cpython", "--python", "/bin/false", wait=False)
    assert s.finish() == 2
    assert time.time() - start < 10
    assert "exited before it was ready (exit code: 1): is tessaran_server importable by /bin/false?" in s.err


def test_uploads_reach_the_worker_as_spooled_files(serve, tmp_path):
    app = tmp_path / "files.py"
    app.write_text(
        "from tessaran_server import App\napp = App(wants=['files'])\n"
        "@app.post('/up')\ndef up(request):\n"
        "    f = request.files['f']\n"
        "    with open(f['path'], 'rb') as h:\n        data = h.read()\n"
        "    return {'form': request.form, 'name': f['filename'], 'safe': f['safe_name'],\n"
        "            'type': f['content_type'], 'size': f['size'], 'data': data.decode()}\n")
    s = serve(str(app), "--workers", "1", *cpython())
    r = requests.post(s.base + "/up", data={"note": "hi"},
                      files={"f": ("../report 1.txt", b"spooled bytes", "text/plain")}, timeout=20)
    assert r.status_code == 200
    got = r.json()
    assert got == {"form": {"note": "hi"}, "name": "../report 1.txt", "safe": got["safe"], "type": "text/plain",
                   "size": 13, "data": "spooled bytes"}
    assert "/" not in got["safe"] and got["safe"]


def test_websocket_routes_answer_501(serve, tmp_path):
    app = tmp_path / "ws.py"
    app.write_text("from tessaran_server import App\napp = App()\n"
                   "@app.websocket('/ws')\nasync def ws(sock):\n    pass\n"
                   "@app.get('/')\ndef index(request):\n    return 'ok'\n")
    s = serve(str(app), "--workers", "1", *cpython())
    r = s.get("/ws", headers={"upgrade": "websocket", "connection": "upgrade", "sec-websocket-key": "x",
                              "sec-websocket-version": "13"})
    assert r.status_code == 501
    assert s.get("/").text == "ok"
    assert s.wait_for_err("@app.websocket routes answer 501 on --runtime cpython")


def test_package_refusals_on_the_pool_carry_a_fault_id(serve, tmp_path):
    # With --log none requests come without an id: the worker makes the fault id.
    app = tmp_path / "refusals.py"
    app.write_text("from tessaran_server import App\napp = App()\n"
                   "@app.get('/forgot')\ndef forgot(request):\n    {'id': 1}\n"
                   "@app.get('/raise')\nasync def fails(request):\n    raise ValueError('broke')\n")
    s = serve(str(app), "--workers", "1", "--log", "none", *cpython())
    for path, words in (("/forgot", "GET /forgot (handler forgot) returned None: return a str"),
                        ("/raise", "GET /raise (handler fails) raised ValueError: broke")):
        r = s.get(path)
        assert r.status_code == 500
        fault = r.headers["x-fault-id"]
        assert re.fullmatch(r"[0-9a-f]{1,10}-[0-9a-f]+", fault) and r.json()["id"] == fault
        assert s.wait_for_err(words)
        assert any(f"500 {fault}: " in line for line in s.err_lines)
