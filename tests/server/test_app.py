"""The server running an app: routes, the request given to the app, its
answers and their faults, HEAD, hooks and log records, with real clients."""
import json
import os
import re
import shutil
import socket
import subprocess
import time

import pytest
import requests

from conftest import BIN, did_not_start, free_port, wait_until_listening

HERE = os.path.dirname(os.path.abspath(__file__))
ROAD = os.path.join(HERE, "apps", "road.py")
HELLO = os.path.realpath(os.path.join(HERE, "..", "..", "examples", "hello", "app.py"))


class AppServer:
    def __init__(self, app, *args):
        self.port = free_port()
        env = {k: v for k, v in os.environ.items() if not k.startswith("TESSARAN_SERVER_")}
        self.proc = subprocess.Popen([BIN, app, "--addr", f"127.0.0.1:{self.port}", *args],
                                     stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env)
        self.base = f"http://127.0.0.1:{self.port}"
        if not wait_until_listening(self.proc, self.port, 20):
            raise did_not_start(self.proc)
        self.out = self.err = ""

    def get(self, path, **kw):
        return requests.get(self.base + path, timeout=20, **kw)

    def stop(self):
        if self.proc.poll() is None:
            self.proc.send_signal(2)
        out, err = self.proc.communicate(timeout=30)
        self.out, self.err = out.decode(), err.decode()
        # Under the sanitizers a finding is a line on stderr, not always an exit status.
        assert "runtime error:" not in self.err and "Sanitizer" not in self.err, self.err
        return self.proc.returncode


@pytest.fixture
def serve():
    servers = []

    def make(app=ROAD, *args):
        s = AppServer(app, *args, *EXTRA)
        servers.append(s)
        return s

    yield make
    for s in servers:
        if s.proc.poll() is None:
            s.proc.kill()
            s.proc.communicate()


# The whole suite once more with the collector at every safe point.
EXTRA = ["--stress"] if os.environ.get("TESSARAN_APP_STRESS") else []


def test_hello_example_banner_and_routes(serve):
    s = serve(HELLO, "--workers", "2")
    r = s.get("/")
    assert (r.status_code, r.text) == (200, "hello from tessaran\n")
    assert r.headers["content-type"] == "text/plain; charset=utf-8"
    r = s.get("/hello/w%C3%B6rld", params={"lang": "de"})
    assert r.json() == {"hello": "wörld", "lang": "de"}
    assert s.get("/index.html").text.startswith("<!doctype html>")
    assert s.stop() == 0
    lines = s.out.splitlines()
    stress = ", GC stress" if EXTRA else ""
    assert lines[0] == f"tessaran-server: app on http://127.0.0.1:{s.port}, 2 worker(s){stress}"
    assert lines[1:4] == ["  GET /", "  GET /hello/{name}",
                          "  files from " + os.path.join(os.path.dirname(HELLO), "static")]
    assert lines[-1] == "tessaran-server: stopped"


@pytest.mark.parametrize("path,expected", [
    ("/params/x/y", {"a": "x", "b": "y"}),
    ("/params/%E2%82%AC/a+b", {"a": "€", "b": "a+b"}),
    ("/params/x/y/", {"a": "x", "b": "y"}),
    ("/tail/a/b%20c", {"rest": "a/b c"}),
    ("/tail/", {"rest": ""}),
    ("/tail", {"rest": ""}),
    ("/query?a=1&a=%26+b&c&=z", {"query": {"a": ["1", "& b"], "c": [""], "": ["z"]},
                                 "raw": "a=1&a=%26+b&c&=z"}),
    ("/slow-json/3", [3, None, True, 1.5, "é"]),
])
def test_routes_and_parameters(serve, path, expected):
    s = serve()
    r = s.get(path)
    assert r.status_code == 200, r.text
    assert r.json() == expected


def test_form_json_cookies_and_misses(serve):
    s = serve()
    r = requests.post(s.base + "/form", data=b"a=1&a=2&b=%41%zz+c&&d",
                      headers={"content-type": "Application/X-WWW-Form-Urlencoded; charset=utf-8"})
    assert r.json() == {"form": {"a": ["1", "2"], "b": "A%zz c", "d": ""}}
    r = requests.post(s.base + "/form", data=b"", headers={"content-type": "application/x-www-form-urlencoded"})
    assert r.json() == {"form": {}}
    r = requests.post(s.base + "/json", json={"x": [1, 2.5, None, "é"], "y": {"z": True}})
    assert r.json() == {"got": {"x": [1, 2.5, None, "é"], "y": {"z": True}}, "method": "POST"}
    r = requests.post(s.base + "/json", data=b"{not json")
    assert (r.status_code, r.json()) == (400, {"detail": "the body is not JSON"})
    # Past the reader's depth the answer names the depth, not the syntax.
    r = requests.post(s.base + "/json", data=b"[" * 100_000 + b"]" * 100_000)
    assert (r.status_code, r.json()) == (400, {"detail": "the body's JSON is nested too deeply"})
    r = requests.post(s.base + "/json", data=b"[" * 50 + b"]" * 50)
    nested = r.json()["got"]
    for _ in range(49):
        nested = nested[0]
    assert nested == []
    r = s.get("/cookies", headers={"cookie": 'a=1; b="x y"; =3; c; d = 4 ; a=5'})
    assert r.json() == {"a": "5", "b": "x y", "d": "4"}
    r = s.get("/nothing-here")
    assert (r.status_code, r.json()) == (404, {"detail": "not found"})
    r = requests.delete(s.base + "/params/x/y", timeout=10)
    assert (r.status_code, r.headers["allow"]) == (405, "GET, HEAD")
    r = s.get("/a/%2e%2E/b")
    assert (r.status_code, r.json()) == (400, {"detail": "a path with a . or .. segment"})


def test_head_keeps_the_length_and_sends_no_body(serve):
    s = serve()
    get = s.get("/params/x/y")
    r = requests.head(s.base + "/params/x/y", timeout=10)
    assert r.status_code == 200
    assert r.headers["content-length"] == str(len(get.content))
    assert r.content == b""
    # A stream's head goes out at once, with no length of our making.
    r = requests.head(s.base + "/stream", timeout=10)
    assert ("content-length" in r.headers, r.content) == (False, b"")
    # A raw HEAD: the connection stays usable, so no body bytes were sent.
    with socket.create_connection(("127.0.0.1", s.port)) as c:
        c.sendall(b"HEAD /params/x/y HTTP/1.1\r\nhost: x\r\n\r\nGET /params/p/q HTTP/1.1\r\nhost: x\r\n\r\n")
        data = b""
        while data.count(b"HTTP/1.1 200") < 2 or not data.endswith(b"}"):
            chunk = c.recv(65536)
            if not chunk:
                break
            data += chunk
    assert data.split(b"\r\n\r\n")[1].startswith(b"HTTP/1.1 200")
    assert data.endswith(b'{"a": "p", "b": "q"}')


def fault_of(r):
    body = r.json()
    assert r.status_code == 500
    assert body["detail"] == "internal error"
    assert r.headers["x-fault-id"] == body["id"]
    return body["id"]


@pytest.mark.parametrize("path,cause", [
    ("/none", "GET /none (handler none) returned None: return a str, bytes, a dict or list"),
    ("/malformed", "App.handle: a header name or value is not a string"),
    ("/raise", "ValueError: boom from the handler"),
    ("/crlf", "App.handle: the value of the header x-a holds CR, LF or NUL"),
    ("/nul", "App.handle: the value of the header x-a holds CR, LF or NUL"),
    ("/badname", 'App.handle: the header name "x a" is not an HTTP token'),
    ("/informational", "App.handle: the status 103 cannot be a final answer"),
])
def test_faults_are_500_with_the_record(serve, path, cause):
    s = serve()
    r = s.get(path, headers={"x-request-id": "req-" + path.strip("/")})
    fid = fault_of(r)
    assert fid == "req-" + path.strip("/")
    assert "set-cookie" not in r.headers
    # The worker goes on serving.
    assert s.get("/params/a/b").status_code == 200
    assert s.stop() == 0
    assert f"tessaran-server: 500 {fid}: " in s.err
    record = s.err[s.err.index(f"tessaran-server: 500 {fid}: "):]
    assert cause in record


def test_a_bad_stream_chunk_cuts_the_body_after_its_head(serve):
    # The head has gone out before the bad chunk is made: the body is cut
    # (no last chunk) and the failure is logged under the stream's id.
    s = serve()
    with pytest.raises(requests.exceptions.ChunkedEncodingError):
        s.get("/stream-bad")
    assert s.get("/params/a/b").status_code == 200
    assert s.stop() == 0
    assert re.search(r"^tessaran-server: stream \d+ failed: a stream chunk must be bytes or str$", s.err, re.M), s.err


def test_fault_record_in_json_form_and_fresh_fault_ids(serve):
    s = serve(ROAD, "--log", "json")
    r = s.get("/malformed")
    fid = fault_of(r)
    assert r.headers["x-request-id"] == fid
    assert s.stop() == 0
    records = [json.loads(line) for line in s.err.splitlines() if line.startswith("{")]
    mine = [x for x in records if x.get("id") == fid]
    assert mine and mine[0]["level"] == "ERROR" and mine[0]["logger"] == "tessaran-server"
    assert mine[0]["message"] == "500: App.handle: a header name or value is not a string"
    s = serve(ROAD, "--log", "none")
    r = s.get("/none")
    fid = fault_of(r)
    assert "x-request-id" not in r.headers
    assert re.fullmatch(r"[0-9a-f]{1,10}-[0-9a-f]+", fid)


@pytest.mark.parametrize("n,framed", [("5", "5"), ("99", None), ("4", None), ("x", None)])
def test_app_content_length_that_disagrees_is_dropped(serve, n, framed):
    s = serve()
    with socket.create_connection(("127.0.0.1", s.port)) as c:
        c.sendall(f"GET /length/{n} HTTP/1.1\r\nhost: x\r\n\r\nGET /params/p/q HTTP/1.1\r\nhost: x\r\n\r\n".encode())
        data = b""
        c.settimeout(10)
        while not data.endswith(b'"q"}'):
            chunk = c.recv(65536)
            if not chunk:
                break
            data += chunk
    head, rest = data.split(b"\r\n\r\n", 1)
    lengths = [line for line in head.split(b"\r\n") if line.lower().startswith(b"content-length:")]
    assert lengths == [b"content-length: 5"]
    assert rest.startswith(b"shortHTTP/1.1 200")


def test_streams_cache_and_static(serve):
    s = serve()
    r = s.get("/stream")
    assert (r.status_code, r.text) == (200, "abc")
    assert s.get("/cached").headers["cache-control"] == "max-age=60"
    assert s.get("/missing").json() == {"detail": "app says no"}
    r = s.get("/file.txt", headers={"origin": "https://ok.example"})
    assert (r.status_code, r.text) == (200, "static file\n")
    assert r.headers["access-control-allow-origin"] == "https://ok.example"
    r = s.get("/file.txt", headers={"origin": "https://other.example"})
    assert "access-control-allow-origin" not in r.headers
    assert s.stop() == 0
    assert "tessaran-server: stream " not in s.err


def test_hooks_once_per_worker(serve):
    s = serve(ROAD, "--workers", "3")
    for _ in range(30):
        assert s.get("/params/a/b").status_code == 200
    assert s.stop() == 0
    starts = s.out.count("road: startup")
    assert 1 <= starts <= 3
    assert s.out.count("road: shutdown") == starts


@pytest.mark.parametrize("form", ["line", "json"])
def test_log_records_carry_the_request_id(serve, form):
    s = serve(ROAD, "--log", form)
    r = s.get("/log", headers={"x-request-id": "abc-123"})
    assert r.text == "logged"
    assert s.stop() == 0
    lines = s.out.splitlines()
    if form == "line":
        assert "INFO road: hello log id=abc-123" in lines
        assert "WARNING raw: direct id=abc-123" in lines
    else:
        recs = [json.loads(x) for x in lines if x.startswith("{")]
        mine = [(x["level"], x["logger"], x["message"], x.get("id")) for x in recs if "logger" in x]
        assert ("INFO", "road", "hello log", "abc-123") in mine
        assert ("WARNING", "raw", "direct", "abc-123") in mine


def test_a_route_declared_differently_on_a_later_import(serve, tmp_path):
    app = tmp_path / "shifty.py"
    shutil.copy(os.path.join(HERE, "apps", "shifty.py"), app)
    s = AppServer(str(app), "--workers", "2", *EXTRA)
    try:
        app.write_text(app.read_text().replace('"/first"', '"/second"'))
        message = ("this worker's app declared different routes from the one the server started with: "
                   "routes must be declared the same way every time the module is imported")
        seen = False
        for _ in range(60):
            if s.proc.poll() is not None:
                break
            try:
                r = requests.get(s.base + "/first", timeout=10)
            except requests.ConnectionError:
                break
            if r.status_code == 500:
                fault_of(r)
                seen = True
                break
        s.stop()
        assert message in s.err
        assert seen or s.proc.returncode == 2
    finally:
        if s.proc.poll() is None:
            s.proc.kill()
            s.proc.communicate()


@pytest.mark.parametrize("source,message", [
    ("x = 1\n", "shifty defines no `app`: it must be a tessaran_server.App"),
    ("class A:\n    pass\napp = A()\n", "shifty.app has no `handle`: it must be a tessaran_server.App"),
    ("import not_a_module\n", "No module named 'not_a_module'\n"),
    ("import not_a_module\n", "\ntessaran's runtime has no site-packages. If the app needs CPython's libraries"),
    ("from tessaran_server import App\napp = App()\n@app.get('/{a}/{a}')\ndef f(r, a):\n    pass\n",
     "ValueError: the parameter a appears twice in '/{a}/{a}'"),
])
def test_load_failures_end_start_up(tmp_path, source, message):
    app = tmp_path / "shifty.py"
    app.write_text(source)
    p = subprocess.run([BIN, str(app), "--addr", f"127.0.0.1:{free_port()}"], capture_output=True, timeout=30)
    assert p.returncode == 2
    assert message in p.stderr.decode()


def test_workers_share_the_load_and_the_port_stays_ours(serve):
    s = serve(HELLO, "--workers", "4")
    p = subprocess.run([BIN, HELLO, "--addr", f"127.0.0.1:{s.port}"], capture_output=True, timeout=30)
    assert p.returncode == 2
    assert b"Address already in use" in p.stderr
    # 64 connections at once, spread over the workers, are all answered.
    import concurrent.futures
    with concurrent.futures.ThreadPoolExecutor(64) as pool:
        codes = list(pool.map(lambda _: s.get("/").status_code, range(64)))
    assert codes == [200] * 64


def test_parked_handlers_resume_or_are_ended(serve):
    s = serve()
    r = s.get("/parked")
    assert (r.status_code, r.text) == (200, "resumed twice")
    r = s.get("/stuck", headers={"x-request-id": "stuck-1"})
    fid = fault_of(r)
    assert fid != "stuck-1"  # a failure while parked gets a fault id of its own
    assert s.get("/params/a/b").status_code == 200
    assert s.stop() == 0
    assert "road: async startup" in s.out
    assert "road: stuck handler cancelled" in s.out
    assert f"tessaran-server: 500 {fid}: this handler is waiting on something nothing will complete" in s.err


@pytest.mark.parametrize("args,message", [
    (["--runtime", "pypy"], "tessaran-server: --runtime is tessaran or cpython, not pypy"),
    (["--runtime", "cpython", "--python", "/nonexistent/python3"],
     "tessaran-server: /nonexistent/python3: No such file or directory"),
])
def test_app_runtime_options_refused(args, message):
    p = subprocess.run([BIN, HELLO, "--addr", f"127.0.0.1:{free_port()}", *args], capture_output=True, timeout=30)
    assert (p.returncode, p.stderr.decode().strip()) == (2, message)


RAW = os.path.join(HERE, "apps", "raw.py")


def test_contract_without_the_package(serve, tmp_path):
    # Its session provider turns sessions on: the secret goes outside the source tree.
    s = serve(RAW, "--session-secret", str(tmp_path / "session_secret"))
    r = s.get("/private")
    assert (r.status_code, r.json()) == (401, {"detail": "not authenticated"})
    assert r.headers["www-authenticate"] == 'Basic realm="the r", Bearer'
    r = s.get("/open")
    assert (r.status_code, r.text) == (200, "route=1 keys=route,params,method,path,query_string,headers,body,request_id")
    r = requests.post(s.base + "/form", headers={"sec-fetch-site": "cross-site"}, timeout=10)
    assert (r.status_code, r.json()) == (403, {"detail": "a cross-site request to a route that trusts a cookie"})
    r = requests.post(s.base + "/form", headers={"sec-fetch-site": "NONE"}, timeout=10)
    assert r.status_code == 200
    r = requests.post(s.base + "/form", headers={"origin": f"http://127.0.0.1:{s.port}"}, timeout=10)
    assert r.status_code == 200
    r = requests.post(s.base + "/form", headers={"origin": "http://127.0.0.1"}, timeout=10)
    assert r.status_code == 403
    r = s.get("/somewhere/else", headers={"accept": "text/html,*/*"})
    assert (r.status_code, r.text) == (200, "<p>fallback page</p>\n")
    r = s.get("/somewhere/else", headers={"cookie": "a=1"})
    assert r.text == "route=None keys=method,path,query_string,headers,body,request_id,cookies"
    assert s.stop() == 0
    # No app.router.routes: no route lines in the banner, only the files line.
    assert s.out.splitlines()[1] == "  files from " + os.path.join(HERE, "apps", "raw_static")


def test_handler_time_out_answers_503_and_cancels(serve):
    s = serve()
    r = s.get("/timed")
    assert (r.status_code, r.json()) == (503, {"detail": "the handler did not answer within 0 ms"})
    assert s.get("/params/a/b").status_code == 200
    assert s.stop() == 0
    assert "road: timed handler cancelled" in s.out


@pytest.mark.parametrize("static,manifest,message", [
    (None, None, "App(islands=[…]) needs App(static=…): the islands' runtime is served from there; "
                 "run `tessaran islands APP.py`, which writes it"),
    ("s", None, "s/_tessaran/manifest.json is missing: App(islands=[…]) needs it; run `tessaran islands APP.py`"),
    ("s", "{bad", "s/_tessaran/manifest.json: "),
    ("s", '{"files": {"counter": "c.js"}}', "s/_tessaran/manifest.json has no build of the island clock:tick: "
                                            "it was written before the island was declared; run `tessaran "
                                            "islands APP.py`, which writes it again"),
    ("s", '{"files": {"counter": "c.js", "clock": "k.js"}}', None),
])
def test_islands_need_their_builds(tmp_path, static, manifest, message):
    app = tmp_path / "isl.py"
    app.write_text("from tessaran_server import App\n"
                   f"app = App(static={static!r}, islands=['counter', 'clock:tick'])\n")
    if static:
        (tmp_path / static / "_tessaran").mkdir(parents=True)
        if manifest is not None:
            (tmp_path / static / "_tessaran" / "manifest.json").write_text(manifest)
    port = free_port()
    p = subprocess.Popen([BIN, str(app), "--addr", f"127.0.0.1:{port}"], stdout=subprocess.PIPE,
                         stderr=subprocess.PIPE)
    deadline = time.time() + 20
    while p.poll() is None and time.time() < deadline:
        try:
            socket.create_connection(("127.0.0.1", port), timeout=1).close()
            break
        except OSError:
            time.sleep(0.05)
    if p.poll() is None:
        p.send_signal(2)
        out, err = p.communicate(timeout=30)
        assert message is None, err
        return
    out, err = p.communicate()
    assert message is not None and p.returncode == 2
    assert message in err.decode()


@pytest.mark.parametrize("path,size,status,text", [
    ("/small", 10, 200, "10"),
    ("/small", 11, 413, '{"detail": "the body is larger than 10 bytes"}'),
    ("/form", 65536, 200, None),
    # Past the driver's 64 KiB buffer the body is read as it arrives.
    ("/form", 65537, 200, None),
    ("/form", 8388608, 200, None),
    ("/form", 8388609, 413, '{"detail": "the body is larger than 8388608 bytes"}'),
])
def test_body_limits(serve, path, size, status, text):
    s = serve()
    r = requests.post(s.base + path, data=b"x" * size, timeout=20)
    assert r.status_code == status
    if text is not None:
        assert r.text == text


def test_app_over_tls_on_h2_and_http11(serve, tmp_path):
    from tls_certs import CertAuthority
    ca = CertAuthority(tmp_path / "ca")
    cert, key = ca.leaf("leaf", "ec")[:2]
    s = serve(HELLO, "--tls-cert", str(cert), "--tls-key", str(key))
    url = f"https://127.0.0.1:{s.port}/hello/tls"
    for proto in ("--http2", "--http1.1"):
        p = subprocess.run(["curl", "-sS", "--cacert", str(ca.root), proto, "-w", " %{http_version}", url],
                           capture_output=True, text=True, timeout=30)
        assert p.returncode == 0, p.stderr
        body, version = p.stdout.rsplit(" ", 1)
        assert json.loads(body) == {"hello": "tls", "lang": "en"}
        assert version == ("2" if proto == "--http2" else "1.1")
    assert s.stop() == 0
    assert s.out.splitlines()[0].startswith(f"tessaran-server: app on https://127.0.0.1:{s.port}, ")
