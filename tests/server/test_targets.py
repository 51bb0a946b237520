"""What the request target may be before anything routes it: raw or
percent-encoded bytes that are not UTF-8 text are refused over both
protocols in both modes, an absolute-form target is served by its path (its
authority agreeing with Host), and an HTTP/2 authority follows the Host
rules."""
import json
import os
import re
import socket
import time

import pytest
from hyperframe.frame import DataFrame, HeadersFrame, RstStreamFrame, SettingsFrame

from conftest import read_until_close
from test_app import serve  # noqa: F401 (a fixture)
from test_h2_abuse import RawClient

HERE = os.path.dirname(os.path.abspath(__file__))
ROAD = os.path.join(HERE, "apps", "road.py")


def h1(port, raw, wait=3.0):
    """(status, body) of the one answer to raw request bytes."""
    with socket.create_connection(("127.0.0.1", port), timeout=wait) as s:
        s.sendall(raw)
        out = read_until_close(s)
    m = re.match(rb"HTTP/1\.1 (\d{3}) ", out)
    assert m, out[:200]
    return int(m.group(1)), out.split(b"\r\n\r\n", 1)[1] if b"\r\n\r\n" in out else b""


def h1_get(port, target, host=b"x", extra=b""):
    head = b"GET " + target + b" HTTP/1.1\r\n" + (b"Host: " + host + b"\r\n" if host is not None else b"")
    return h1(port, head + extra + b"Connection: close\r\n\r\n")


def h2_get(port, path, headers=(), authority=b"x"):
    """(status, body) of one HTTP/2 request, or ("reset", code)."""
    c = RawClient(port)
    fields = [(b":method", b"GET"), (b":path", path), (b":scheme", b"http")]
    if authority is not None:
        fields.append((b":authority", authority))
    c.send(HeadersFrame(1, c.enc.encode(fields + list(headers)), flags=["END_STREAM", "END_HEADERS"]))
    status, body = None, b""

    def done(f):
        nonlocal status, body
        if isinstance(f, RstStreamFrame) and f.stream_id == 1:
            status = ("reset", f.error_code)
            return True
        if isinstance(f, HeadersFrame) and f.stream_id == 1:
            from hpack import Decoder
            status = int(dict(Decoder().decode(f.data))[":status"])
            return "END_STREAM" in f.flags
        if isinstance(f, DataFrame) and f.stream_id == 1:
            body += f.data
            return "END_STREAM" in f.flags
        return False
    c.frames_until(done, time.time() + 5)
    c.close()
    return status, body


# Targets whose path, decoded, is not UTF-8: the overlong form of "." is the
# classic way to slip ".." past a check made on the text.
NOT_TEXT = [
    b"/files/%C0%AE%C0%AE/%C0%AE%C0%AE/etc/passwd",
    b"/files/\xc0\xae\xc0\xae/\xc0\xae\xc0\xae/etc/passwd",
    b"/files/x%F0",
    b"/files/x\xf0",
    b"/files/%ED%A0%80",   # a surrogate
    b"/files/ok?q=\xff",   # raw bytes in the query are no text either
]


@pytest.fixture
def app_server(serve):  # noqa: F811
    return serve(ROAD, "--workers", "1")


@pytest.mark.parametrize("target", NOT_TEXT)
def test_targets_that_are_not_text_are_refused_in_app_mode(app_server, target):
    tail = target.replace(b"/files/", b"/tail/")
    status, body = h1_get(app_server.port, tail)
    assert status == 400 and b"UTF-8" in body, (status, body)
    status, body = h2_get(app_server.port, tail)
    # Raw bytes in :path may be refused as a malformed head; either way nothing is served.
    assert status == 400 or (isinstance(status, tuple) and status[0] == "reset"), status


@pytest.mark.parametrize("target", NOT_TEXT)
def test_targets_that_are_not_text_are_refused_when_serving_a_directory(start, site, target):
    s = start(site)
    status, body = h1_get(s.port, target)
    assert status == 400 and b"UTF-8" in body, (status, body)
    status, _ = h2_get(s.port, target)
    assert status == 400 or (isinstance(status, tuple) and status[0] == "reset"), status


def test_percent_encoded_overlong_dots_are_refused_over_http2(app_server, start, site):
    # Over HTTP/2 the percent-encoded form always reaches our check.
    for port in (app_server.port, start(site).port):
        assert h2_get(port, b"/tail/%C0%AE%C0%AE/%C0%AE%C0%AE/etc/passwd")[0] == 400


def test_text_paths_still_pass(app_server):
    status, body = h1_get(app_server.port, b"/tail/w%C3%B6rld/caf\xc3\xa9")
    assert status == 200 and json.loads(body) == {"rest": "wörld/café"}, body
    status, body = h2_get(app_server.port, b"/tail/w%C3%B6rld")
    assert status == 200 and json.loads(body) == {"rest": "wörld"}, body


@pytest.mark.parametrize("target,host,status", [
    (b"http://x/hello.txt", b"x", 200),
    (b"HTTP://X/hello.txt", b"x", 200),        # scheme and host are case-blind
    (b"https://x:8080/hello.txt?a=1", b"x:8080", 200),
    (b"http://x", b"x", 200),                 # an empty path is "/"
    (b"http://x/hello.txt", None, 400),        # 1.1 still needs Host
    (b"http://evil.example/hello.txt", b"x", 400),
    (b"http://user@x/hello.txt", b"x", 400),
    (b"ftp://x/hello.txt", b"x", 400),
    (b"http:///hello.txt", b"x", 400),
])
def test_absolute_form_targets_are_served_by_their_path(start, site, target, host, status):
    s = start(site)
    got, body = h1_get(s.port, target, host=host)
    assert got == status, (target, got, body)
    if status == 200 and target.endswith(b"hello.txt"):
        assert body == b"hello, world\n"


def test_absolute_form_in_app_mode_gives_the_app_the_path(app_server):
    status, body = h1_get(app_server.port, b"http://x/tail/a/b")
    assert (status, body) == (200, b'{"rest": "a/b"}')
    # The dot-segment check sees the path, not the URI.
    assert h1_get(app_server.port, b"http://x/tail/../x")[0] == 400


def test_absolute_form_probe_is_seen_by_the_ban(start, site):
    s = start(site, "--ban", "--trust-proxy")
    fwd = b"X-Forwarded-For: 203.0.113.5\r\n"
    status, body = h1_get(s.port, b"http://x/.git/config", extra=fwd)
    assert status == 403 and b"refused for a while" in body, (status, body)
    assert h1_get(s.port, b"http://x/hello.txt", extra=fwd)[0] == 403  # banned
    assert h1_get(s.port, b"http://x/hello.txt")[0] == 200  # the local peer is not


# Some malformed heads are reset (PROTOCOL_ERROR) before the router sees them.
MALFORMED = ("reset", 1)


@pytest.mark.parametrize("authority,headers,status", [
    (b"x", [], 200),
    (b"x", [(b"host", b"x")], 200),
    (b"x", [(b"host", b"X")], 200),
    (b"x:8080", [(b"host", b"x:8080")], 200),
    (b"x", [(b"host", b"evil.example")], 400),
    (b"x", [(b"host", b"x:8080")], 400),
    (b"x y", [], MALFORMED),
    (b"x/y", [], MALFORMED),
    (b"user@x", [], 400),
    (None, [(b"host", b"x")], 200),
    (None, [(b"host", b"x"), (b"host", b"y")], MALFORMED),
])
def test_http2_authority_follows_the_host_rules(start, site, authority, headers, status):
    s = start(site)
    got = h2_get(s.port, b"/hello.txt", headers, authority)
    assert got[0] == status, got


def test_the_app_sees_one_host_over_http2(app_server):
    status, body = h2_get(app_server.port, b"/headers", [(b"host", b"x")])
    assert status == 200, (status, body)
    assert body.count(b'"host"') == 1, body
