"""HTTP/1.1 message rules at the edge: body framing (no request may hide in a
body), Host, the request line and empty lines before it."""
import re
import socket
import time

import pytest

SMUGGLED = b"GET /index.html HTTP/1.1\r\nHost: x\r\n\r\n"


def exchange(port, raw, wait=2.0):
    """Sends raw bytes and reads until the server closes or goes quiet.
    Gives (status lines, closed)."""
    s = socket.create_connection(("127.0.0.1", port), timeout=wait)
    s.sendall(raw)
    out = b""
    closed = False
    try:
        while True:
            d = s.recv(65536)
            if not d:
                closed = True
                break
            out += d
    except socket.timeout:
        pass
    except ConnectionResetError:
        closed = True
    s.close()
    statuses = [int(m) for m in re.findall(rb"HTTP/1\.[01] (\d{3}) ", out)]
    return statuses, closed


# (Transfer-Encoding / Content-Length lines, the status of the one answer).
# Each case carries a whole request in its body: it must never be answered.
FRAMING = [
    (b"Transfer-Encoding: xchunked\r\n", 400),
    (b"Transfer-Encoding: identity\r\n", 400),
    (b"Transfer-Encoding: gzip\r\n", 400),
    (b"Transfer-Encoding: chunked, identity\r\n", 400),
    (b"Transfer-Encoding: chunked\r\nTransfer-Encoding: identity\r\n", 400),
    (b"Transfer-Encoding: chunked, chunked\r\n", 400),
    (b"Transfer-Encoding: gzip, chunked\r\n", 501),
    (b"Transfer-Encoding: \r\n", 400),
    (b"Transfer-Encoding: chunked\r\nContent-Length: 3\r\n", 400),
    (b"Content-Length: 3\r\nTransfer-Encoding: chunked\r\n", 400),
    (b"Content-Length: 3\r\nTransfer-Encoding: xchunked\r\n", 400),
    (b"Content-Length: 3\r\nContent-Length: 4\r\n", 400),
    (b"Content-Length: 3, 4\r\n", 400),
    (b"Content-Length: +3\r\n", 400),
    (b"Content-Length: -1\r\n", 400),
    (b"Content-Length: 0x3\r\n", 400),
]


@pytest.mark.parametrize("framing,status", FRAMING)
def test_ambiguous_framing_is_refused_and_the_body_never_parsed(start, site, framing, status):
    s = start(site)
    raw = b"POST /hello.txt HTTP/1.1\r\nHost: x\r\n" + framing + b"\r\n" + SMUGGLED
    statuses, closed = exchange(s.port, raw)
    assert statuses == [status]
    assert closed


def test_chunked_on_http10_is_refused(start, site):
    s = start(site)
    raw = b"POST /hello.txt HTTP/1.0\r\nTransfer-Encoding: chunked\r\n\r\n" + SMUGGLED
    assert exchange(s.port, raw) == ([400], True)


def test_sound_framing_still_works(start, site):
    s = start(site)
    # A chunked body is not read: its connection closes after the one answer.
    raw = b"POST /hello.txt HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n" + SMUGGLED
    assert exchange(s.port, raw) == ([405], True)
    # Equal repeated lengths are one length; the next request is served.
    raw = (b"POST /hello.txt HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\nContent-Length: 3\r\n\r\nabc"
           b"GET /hello.txt HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n")
    assert exchange(s.port, raw) == ([405, 200], True)


@pytest.mark.parametrize("hosts,status", [
    ([], 400),
    ([b"x", b"x"], 400),
    ([b"a b"], 400),
    ([b"a/b"], 400),
    ([b"x:8x"], 400),
    ([b""], 200),
    ([b"example.com:8080"], 200),
    ([b"[::1]"], 200),
])
def test_host_rules(start, site, hosts, status):
    s = start(site)
    head = b"".join(b"Host: " + h + b"\r\n" for h in hosts)
    statuses, _ = exchange(s.port, b"GET /hello.txt HTTP/1.1\r\n" + head + b"Connection: close\r\n\r\n")
    assert statuses == [status]


def test_http10_needs_no_host(start, site):
    s = start(site)
    assert exchange(s.port, b"GET /hello.txt HTTP/1.0\r\n\r\n")[0] == [200]


@pytest.mark.parametrize("line,status", [
    (b"GET /hello.txt HTTP/1.1 extra", 400),
    (b"GET /hello.txt http/1.1", 400),
    (b"GET /hello.txt HTTP/1.10", 400),
    (b"GET /hello.txt HTTP/1.", 400),
    (b"GET /hello.txt", 400),
    (b"GET /hello.txt HTTP/2.0", 505),
    (b"GET /hello.txt HTTP/1.2", 200),  # a later minor version is read as 1.1
    (b"GET /hello.txt HTTP/1.9", 200),
    (b"GET /hello.txt HTTP/1.1", 200),
])
def test_request_lines(start, site, line, status):
    s = start(site)
    statuses, _ = exchange(s.port, line + b"\r\nHost: x\r\nConnection: close\r\n\r\n")
    assert statuses == [status]


def test_empty_lines_before_a_request_are_ignored(start, site):
    s = start(site)
    close = b"GET /hello.txt HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n"
    assert exchange(s.port, b"\r\n\r\n" + close) == ([200], True)
    keep = b"GET /hello.txt HTTP/1.1\r\nHost: x\r\n\r\n"
    assert exchange(s.port, keep + b"\r\n" + close) == ([200, 200], True)
    # The empty line may arrive on its own, before the request.
    c = socket.create_connection(("127.0.0.1", s.port), timeout=3)
    c.sendall(b"\r\n")
    time.sleep(0.2)
    c.sendall(close)
    data = b""
    while True:
        d = c.recv(4096)
        if not d:
            break
        data += d
    assert data.startswith(b"HTTP/1.1 200 ")


# What a kept-alive connection may send after its first answer, and the
# statuses it must get: the server reads such a request into its own buffer
# and parses it there, keeping only what the parser leaves, so every kind of
# head must still come out as on a fresh connection.
LATER = b"GET /hello.txt HTTP/1.1\r\nHost: x\r\n\r\n"
LAST = b"GET /hello.txt HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n"


@pytest.mark.parametrize("parts,statuses", [
    ([LAST], [200]),
    ([LATER + LATER + LAST], [200, 200, 200]),  # pipelined in one read
    ([LAST[:20], LAST[20:]], [200]),  # a head cut across reads
    ([b"\r\n\r\n" + LAST], [200]),  # empty lines before it
    ([LAST.replace(b"HTTP/1.1", b"HTTP/1.2", 1)], [200]),  # a later minor version
    ([b"GET /hello.txt HTTP/2.0\r\nHost: x\r\n\r\n"], [505]),
    ([b"GET /hello.txt HTTP/1.1 extra\r\nHost: x\r\n\r\n"], [400]),
    ([b"GET /" + b"a" * 20000 + b" HTTP/1.1\r\nHost: x\r\n\r\n"], [414]),
    ([b"GET /hello.txt HTTP/1.1\r\nHost: x\r\nX: " + b"b" * 20000 + b"\r\n\r\n"], [431]),
    ([b"POST /hello.txt HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\n\r\nhello" + LAST], [405, 200]),
    ([b"POST /hello.txt HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\n\r\nhe", b"llo" + LAST], [405, 200]),
    ([b"GET /hello.txt HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\nTransfer-Encoding: chunked\r\n\r\n" + LAST], [400]),
])
def test_later_requests_on_a_kept_connection(start, site, parts, statuses):
    s = start(site)
    c = socket.create_connection(("127.0.0.1", s.port), timeout=3)
    c.sendall(LATER)
    first = b""
    while b"\r\n\r\n" not in first or not first.endswith(b"hello, world\n"):
        d = c.recv(65536)
        assert d, first
        first += d
    assert first.startswith(b"HTTP/1.1 200 ")
    time.sleep(0.05)  # the connection is idle now
    for i, part in enumerate(parts):
        if i:
            time.sleep(0.1)
        c.sendall(part)
    out = b""
    try:
        while True:
            d = c.recv(65536)
            if not d:
                break
            out += d
    except (socket.timeout, ConnectionResetError):
        pass
    c.close()
    assert [int(m) for m in re.findall(rb"HTTP/1\.[01] (\d{3}) ", out)] == statuses
