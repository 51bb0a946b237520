"""_http end to end: an app on the server calls a local upstream (plain and
TLS) and the test checks both what the script got and what the upstream
saw: methods, bodies and headers both ways, a 302 left alone, streamed
reads with back-pressure and bounded memory, time-outs, refused and reset
connections, the body cap, streams released when idle or when their
request ends, and the refusals made at the call."""
import concurrent.futures
import json
import os
import re
import subprocess
import time
import urllib.parse

import pytest
import requests

from conftest import BIN, did_not_start, free_port, wait_until_listening
from http_upstream import Upstream
from tls_certs import CertAuthority

HERE = os.path.dirname(os.path.abspath(__file__))
APP = os.path.join(HERE, "apps", "outbound.py")
TRACE = "00-0af7651916cd43dd8448eb211c80319c-b7ad6b7169203331-01"


class App:
    def __init__(self, *args, env=None):
        self.port = free_port()
        full = {k: v for k, v in os.environ.items()
                if not k.startswith("TESSARAN_SERVER_") and not k.lower().endswith("_proxy")}
        full.update(env or {})
        self.proc = subprocess.Popen([BIN, APP, "--addr", f"127.0.0.1:{self.port}", "--workers", "1", *args],
                                     stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=full)
        if not wait_until_listening(self.proc, self.port, 20):
            raise did_not_start(self.proc)
        self.err = ""

    def get(self, path, up=None, **kw):
        if up is not None:
            path += ("&" if "?" in path else "?") + f"p={up.port}"
        return requests.get(f"http://127.0.0.1:{self.port}{path}", timeout=30, **kw)

    def json(self, path, up=None, **kw):
        r = self.get(path, up, **kw)
        assert r.status_code == 200, r.text
        return r.json()

    def rss_kb(self, field="VmRSS"):
        with open(f"/proc/{self.proc.pid}/status") as f:
            for line in f:
                if line.startswith(field + ":"):
                    return int(line.split()[1])

    def stop(self):
        if self.proc.poll() is None:
            self.proc.send_signal(2)
        out, err = self.proc.communicate(timeout=30)
        self.err = err.decode()
        # Under the sanitizers a finding is a line on stderr, not always an exit status.
        assert "runtime error:" not in self.err and "Sanitizer" not in self.err, self.err
        return self.proc.returncode


@pytest.fixture(scope="module")
def up():
    u = Upstream()
    yield u
    u.stop()


@pytest.fixture(scope="module")
def app():
    a = App()
    yield a
    assert a.stop() == 0


def q(**kw):
    return "?" + urllib.parse.urlencode(kw)


def test_get_and_headers_both_ways(app, up):
    sent = [["X-Multi", "1"], ["x-multi", "2"], ["Accept", "text/plain"], ["x-empty", ""]]
    r = app.json("/call" + q(path="/echo?status=201", headers=json.dumps(sent)), up)
    assert r["status"] == 201
    # Answer headers: lower-case names, repeated ones one after another, in order.
    assert [h for h in r["headers"] if h[0] == "x-up"] == [["x-up", "one"], ["x-up", "two"]]
    assert all(n == n.lower() for n, _ in r["headers"])
    seen = json.loads(r["body"])
    assert seen["method"] == "GET" and seen["body"] == ""
    got = seen["headers"]
    assert [v for n, v in got if n == "x-multi"] == ["1", "2"]
    assert ["accept", "text/plain"] in got and ["x-empty", ""] in got
    assert ["user-agent", "tessaran-server/0.19.0"] in got
    assert not any(n == "traceparent" for n, _ in got)  # no request trace to pass on
    # A user-agent of the script's own replaces ours.
    r = app.json("/call" + q(headers=json.dumps([["User-Agent", "mine/1"]])), up)
    assert [v for n, v in json.loads(r["body"])["headers"] if n == "user-agent"] == ["mine/1"]


@pytest.mark.parametrize("method,body", [("POST", b'{"a": [1, 2]}'), ("PUT", b""), ("patch", b"x" * 70000),
                                         ("DELETE", None), ("PURGE", None)])
def test_methods_and_bodies(app, up, method, body):
    path = "/call" + q(method=method, headers=json.dumps([["content-type", "application/json"]]))
    if body is None:
        r = app.get(path, up).json()
    else:
        r = requests.post(f"http://127.0.0.1:{app.port}{path}&p={up.port}", data=body, timeout=30).json()
    seen = json.loads(r["body"])
    assert seen["method"] == method  # case kept: "patch" goes out in lower case
    assert seen["body"] == (body or b"").decode()
    names = [n for n, _ in seen["headers"]]
    assert "expect" not in names  # a large body goes at once, no 100-continue round
    if body:
        assert ["content-length", str(len(body))] in seen["headers"]


def test_head_has_no_body(app, up):
    r = app.json("/call" + q(method="HEAD"), up)
    assert r["status"] == 200 and r["body"] == ""
    length = int(dict(map(tuple, r["headers"]))["content-length"])
    assert length > 0  # the length of the body a GET would get, none of its bytes
    assert up.requests_to("/echo")[-1][0] == "HEAD"


def test_json_post_and_no_content_type_of_our_own(app, up):
    r = app.json("/json", up)
    assert r["status"] == 200 and r["type"] == "application/json"
    assert json.loads(r["seen"]["body"]) == {"name": "tessaran", "n": [1, 2, 3], "nested": {"ok": True}}
    assert ["content-type", "application/json"] in r["seen"]["headers"]
    # A body with no content type given goes without one.
    requests.post(f"http://127.0.0.1:{app.port}/call?method=POST&path=/echo?bare=1&p={up.port}", data=b"raw",
                  timeout=30)
    (m, path, headers, body), = up.requests_to("/echo?bare=1")
    assert body == b"raw" and not any(k.lower() == "content-type" for k, _ in headers)


def test_redirect_is_not_followed(app, up):
    before = len(up.requests_to("/echo?from=redirect"))
    r = app.json("/call" + q(path="/redirect"), up)
    assert r["status"] == 302 and r["body"] == "moved"
    assert ["location", "/echo?from=redirect"] in r["headers"]
    assert len(up.requests_to("/echo?from=redirect")) == before


def test_odd_answer_header_values_are_empty(app, up):
    r = app.json("/call" + q(path="/odd"), up)
    h = dict(map(tuple, r["headers"]))
    assert h["x-bin"] == "" and h["x-tab"] == "a\tb" and h["x-fine"] == "ok"


def test_traceparent_is_passed_on_unless_the_script_sets_one(app, up):
    seen = app.json("/traceparent", up, headers={"traceparent": TRACE})
    assert [v for n, v in seen["headers"] if n == "traceparent"] == [TRACE]
    own = "00-11111111111111111111111111111111-2222222222222222-01"
    seen = app.json("/traceparent" + q(own=own), up, headers={"traceparent": TRACE})
    assert [v for n, v in seen["headers"] if n == "traceparent"] == [own]


def test_refusals_at_the_call(app, up):
    before = len(up.seen)
    r = app.json("/errors", up)
    missing = "missing required argument (pos {})"
    want = {
        "none": ["TypeError", "request() " + missing.format(1)],
        "method_int": ["TypeError", "request(method, url): method is a str"],
        "method_only": ["TypeError", "request() " + missing.format(2)],
        "url_int": ["TypeError", "request(method, url): url is a str"],
        "headers_dict": ["TypeError", "_http: headers must be a list of (name, value) pairs"],
        "header_str": ["TypeError", "_http: headers must be a list of (name, value) pairs"],
        "header_triple": ["TypeError", "_http: a header is a (name, value) pair"],
        "header_int": ["TypeError", "_http: a header name and value are both str"],
        "body_int": ["TypeError", "request(..., body=): bytes or str"],
        "method_space": ["ValueError", "request(): GE T is not an HTTP method"],
        "method_empty": ["ValueError", "request():  is not an HTTP method"],
        "value_crlf": ["ValueError", "_http: a header name or value may not hold CR, LF or NUL"],
        "value_lf": ["ValueError", "_http: a header name or value may not hold CR, LF or NUL"],
        "value_nul": ["ValueError", "_http: a header name or value may not hold CR, LF or NUL"],
        "name_cr": ["ValueError", "_http: a header name or value may not hold CR, LF or NUL"],
        "name_colon": ["ValueError", "_http: x-a: y is not a header name"],
        "name_empty": ["ValueError", "_http:  is not a header name"],
        "chunk_none": ["TypeError", "chunk() " + missing.format(1)],
        "chunk_str": ["TypeError", "chunk(token): token is an int"],
        "chunk_float": ["TypeError", "chunk(token): token is an int"],
        "close_none": ["TypeError", "close() " + missing.format(1)],
        "close_str": ["TypeError", "close(token): token is an int"],
    }
    assert r == want
    time.sleep(0.2)
    assert len(up.seen) == before  # nothing refused ever reached the upstream
    assert app.json("/pending")["pending"] == 0


def test_time_outs(app, up):
    t = time.monotonic()
    r = app.json("/timeouts" + q(delay="0.5"), up)
    took = time.monotonic() - t
    at_once = ["zero", "negative", "nan", "false"]
    for name in at_once:
        assert r[name][0] == "TimeoutError", (name, r[name])
    for name in ("short", "tiny"):
        assert r[name][0] == "TimeoutError" and r[name][1].endswith("(timeout)"), (name, r[name])
    # A str, None or an infinite time-out is no limit at all.
    assert r["str"] == r["none"] == r["inf"] == 200
    # None of those refused at once was sent; the others were (the 1 ms one
    # may run out before it has connected).
    cases = {urllib.parse.parse_qs(p.split("?", 1)[1])["case"][0] for _, p, _, _ in up.requests_to("/slow?delay=0.5")}
    assert not cases & set(at_once)
    assert {"short", "str", "none", "inf"} <= cases
    assert took < 0.5 * 3 + 0.5 + 1.5, took


def test_refused_and_reset_connections(app, up):
    r = app.json("/call" + q(p=free_port()))
    assert r["raised"] == "OSError" and "connect" in r["message"].lower(), r
    r = app.json("/call" + q(path="/reset"), up)
    assert r["raised"] == "OSError", r
    # A stream cut in the middle: the frames so far, then OSError.
    r = app.json("/stream" + q(n=1_000_000, extra="&reset_at=300000"), up)
    assert r["raised"] == "OSError" and r["ok"] and 0 < r["total"] < 1_000_000, r


def test_unknown_streams_close_and_second_reads(app, up):
    r = app.json("/chunks", up)
    assert r == {"true": None, "zero": None, "unknown": None, "negative": None, "second_read": [1000, None]}
    r = app.json("/close", up)
    assert r["first"] > 0 and r["closed"] == [None, None] and r["after"] is None
    assert app.json("/pending")["pending"] == 0


def test_many_requests_in_flight_at_once(app, up):
    t = time.monotonic()
    r = app.json("/parallel" + q(n=8), up)
    assert r["statuses"] == [200] * 8 and r["bodies"] == sorted(str(i) for i in range(8))
    assert time.monotonic() - t < 2.0  # in parallel, not 8 × 0.3 s


def test_other_requests_are_served_while_one_waits(app, up):
    with concurrent.futures.ThreadPoolExecutor(2) as pool:
        slow = pool.submit(app.json, "/call" + q(path="/slow?delay=1"), up)
        time.sleep(0.2)
        t = time.monotonic()
        assert app.json("/pending")["pending"] == 1
        assert time.monotonic() - t < 0.5
        assert slow.result()["status"] == 200


def test_unawaited_request_still_completes(app, up):
    assert app.json("/unawaited", up)["pending"] == 1
    deadline = time.time() + 5
    while not up.requests_to("/echo?fire=1") and time.time() < deadline:
        time.sleep(0.05)
    assert up.requests_to("/echo?fire=1")


def asan_build():
    with open(BIN, "rb") as f:
        return b"__asan_init" in f.read()


def test_ten_megabytes_streamed_with_bounded_memory(app, up):
    app.json("/stream" + q(n=100_000), up)  # warm: the client and its buffers exist
    before = app.rss_kb()
    r = app.json("/stream" + q(n=10_000_000), up)
    assert r["status"] == 200 and r["total"] == 10_000_000 and r["ok"], r
    assert r["after_end"] is None
    # Then five times as much: a body held whole would grow by all of it,
    # while a streamed one stays near what the first read left.
    r = app.json("/stream" + q(n=50_000_000), up)
    after = app.rss_kb()
    assert r["total"] == 50_000_000 and r["ok"], r
    if not asan_build():
        assert after - before < 12000, (before, after)


def cpu_ticks(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return int(fields[11]) + int(fields[12])


def test_a_slow_reader_pauses_the_upstream(app, up):
    total = 64_000_000
    with concurrent.futures.ThreadPoolExecutor(1) as pool:
        start = up.sent
        f = pool.submit(app.json, "/stream" + q(n=total, pause=1.5), up)
        time.sleep(0.5)
        ticks = cpu_ticks(app.proc.pid)
        time.sleep(0.7)
        idle_ticks = cpu_ticks(app.proc.pid) - ticks
        while_paused = up.sent - start
        r = f.result()
    assert r["total"] == total and r["ok"], r
    # Socket buffers hold a few megabytes at most; the rest waited for the reader.
    assert while_paused < total // 4, while_paused
    # And the paused transfer is not polled in a loop meanwhile.
    assert idle_ticks <= 0.2 * os.sysconf("SC_CLK_TCK"), idle_ticks


def test_whole_answers_are_capped():
    u = Upstream()
    a = App("--http-body-limit", "100000")
    try:
        assert len(a.json("/call" + q(path="/big?n=100000"), u)["body"]) == 100000
        for n in (100_001, 5_000_000):
            r = a.json("/call" + q(path=f"/big?n={n}"), u)
            assert r["raised"] == "OSError", r
            assert "larger than 100000 bytes" in r["message"], r
        # A stream of the same answer is not capped.
        r = a.json("/stream" + q(n=1_000_000), u)
        assert r["total"] == 1_000_000 and r["ok"]
    finally:
        assert a.stop() == 0
        u.stop()


def test_a_stream_left_unread_is_released_after_the_idle_time():
    u = Upstream()
    a = App("--http-stream-idle", "300ms")
    try:
        r = a.json("/idle" + q(n=50_000_000, wait=1.5), u)
        assert r == {"first": None}
        assert u.sent < 50_000_000
        deadline = time.time() + 5
        while u.closed == 0 and time.time() < deadline:
            time.sleep(0.05)
        assert u.closed == 1  # the upstream saw the connection go
        # Read soon enough, a stream is not touched.
        assert a.json("/idle" + q(n=1000, wait=0.05), u)["first"] == 1000
    finally:
        assert a.stop() == 0
        u.stop()


def test_a_stream_is_released_when_its_request_ends():
    u = Upstream()
    a = App()
    try:
        token = a.json("/leave" + q(n=50_000_000), u)["token"]
        deadline = time.time() + 5
        while u.closed == 0 and time.time() < deadline:
            time.sleep(0.05)
        assert u.closed == 1 and u.sent < 50_000_000
        assert a.json("/left")["chunks"] == [None]
        assert token > 1
    finally:
        assert a.stop() == 0
        u.stop()


def test_the_startup_hook_can_fetch_before_the_worker_serves():
    u = Upstream()
    a = App(env={"UPSTREAM_PORT": str(u.port)})
    try:
        assert a.json("/boot") == {"status": 200, "streamed": 300000}
        assert len(u.requests_to("/echo?boot=1")) == 1
    finally:
        assert a.stop() == 0
        u.stop()


@pytest.fixture(scope="module")
def tls_upstream(tmp_path_factory):
    ca = CertAuthority(tmp_path_factory.mktemp("http-ca"))
    pem, key = ca.leaf("upstream", "ec")
    u = Upstream(tls=(pem, key))
    yield ca, u
    u.stop()


def test_tls_upstream_verified_against_the_trust_store(tls_upstream):
    ca, u = tls_upstream
    trusting = App(env={"SSL_CERT_FILE": ca.root})
    try:
        for host in ("localhost", "127.0.0.1"):
            r = trusting.json("/call" + q(scheme="https", host=host), u)
            assert r["status"] == 200, r
            assert json.loads(r["body"])["method"] == "GET"
        r = trusting.json("/stream" + q(scheme="https", host="localhost", n=2_000_000), u)
        assert r["total"] == 2_000_000 and r["ok"], r
    finally:
        assert trusting.stop() == 0
    # Without the test CA in the store the certificate is refused.
    plain = App()
    try:
        r = plain.json("/call" + q(scheme="https", host="localhost"), u)
        assert r["raised"] == "OSError" and re.search("certificate|SSL", r["message"]), r
    finally:
        assert plain.stop() == 0
