"""Streamed answers with real clients: chunks leave as the app makes them
(HTTP/1.1 chunked, HTTP/1.0 close-delimited, HTTP/2 DATA), compressed as
they go, a bad chunk cuts the body, a client that leaves releases the
stream, a client that does not read holds the producer back; a slow
startup hook and a handler awaiting behind a large body hold no worker."""
import os
import re
import select
import socket
import subprocess
import time

import h2.config
import h2.connection
import h2.errors
import h2.events
import pytest
import requests

from test_app import serve  # noqa: F401 (a fixture)
from test_h2 import h2_connect
from test_memory import rss_kib

HERE = os.path.dirname(os.path.abspath(__file__))
STREAMS = os.path.join(HERE, "apps", "streams.py")


def sanitized(pid):
    with open(f"/proc/{pid}/maps") as f:
        return "libasan" in f.read()


@pytest.fixture
def server(serve):
    return lambda *args: serve(STREAMS, "--log", "none", *args)


class Raw:
    """An HTTP/1 client on a raw socket that notes when each byte came."""

    def __init__(self, port, request):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=10)
        self.sock.sendall(request)
        self.buf = b""
        self.closed = False

    def fill(self):
        data = self.sock.recv(65536)
        if not data:
            self.closed = True
        self.buf += data
        return data

    def head(self):
        while b"\r\n\r\n" not in self.buf:
            if not self.fill():
                raise AssertionError(f"closed before the head: {self.buf!r}")
        head, self.buf = self.buf.split(b"\r\n\r\n", 1)
        lines = head.decode().split("\r\n")
        return lines[0], {k.lower(): v for k, v in (line.split(": ", 1) for line in lines[1:])}

    def chunk(self):
        """The next chunk of a chunked body and when it was complete; None at
        the last chunk; raises when the connection ends first."""
        while True:
            if b"\r\n" in self.buf:
                size_line, rest = self.buf.split(b"\r\n", 1)
                size = int(size_line, 16)
                if len(rest) >= size + 2:
                    assert rest[size:size + 2] == b"\r\n"
                    self.buf = rest[size + 2:]
                    if size == 0:
                        return None
                    return rest[:size], time.monotonic()
            if not self.fill():
                raise ConnectionError(f"cut inside the chunked body: {self.buf!r}")


def stdout_until(s, text, seconds):
    """The server's output up to a chunk holding text (left out of s.out)."""
    fd = s.proc.stdout.fileno()
    got = b""
    deadline = time.monotonic() + seconds
    while text.encode() not in got:
        ready, _, _ = select.select([fd], [], [], max(0, deadline - time.monotonic()))
        chunk = os.read(fd, 65536) if ready else b""
        if not chunk:
            raise AssertionError(f"no {text!r} in the output: {got!r}")
        got += chunk
    return got.decode()


def assert_paced(times, t0, gap, n):
    """Chunk k of /timed is made gap * k after the server has the request,
    which is after t0 (read just before or after sending it) and before the
    first chunk arrives: so chunk k cannot arrive before t0 + gap * k, and it
    arrives before chunk k + 1 is made, before first + gap * (k + 1). An
    answer held back, or one chunk behind, brings chunks together, which
    their spacing from the first arrival shows: at least gap * k less half a
    gap (the most a loaded machine may deliver the first chunk late by).
    Bounds from the request and the first chunk rather than between arrivals,
    so one chunk delivered late does not fail both of its gaps; none counts
    up from t0, as starting a client (curl) on a loaded machine can take
    longer than a gap."""
    assert len(times) == n, times
    since = [round(t - t0, 3) for t in times]
    first = since[0]
    for k, t in enumerate(since):
        assert gap * k - 0.02 <= t, (k, since)
        assert gap * k - gap / 2 <= t - first < gap * (k + 1), (k, since)


@pytest.mark.parametrize("version", ["1.1", "1.0"])
def test_http1_chunks_arrive_as_the_app_makes_them(server, version):
    s = server("--workers", "1")
    c = Raw(s.port, f"GET /timed?n=4&gap=0.3 HTTP/{version}\r\nhost: x\r\n\r\n".encode())
    t0 = time.monotonic()
    status, headers = c.head()
    assert status == f"HTTP/{version} 200 OK"
    assert "content-length" not in headers
    assert time.monotonic() - t0 < 0.3  # the head does not wait for the body
    times, body = [], b""
    if version == "1.1":
        assert headers["transfer-encoding"] == "chunked"
        while (got := c.chunk()) is not None:
            body += got[0]
            times.append(got[1])
        # The connection stays open for the next request.
        c.sock.sendall(b"GET /fast HTTP/1.1\r\nhost: x\r\n\r\n")
        assert c.head()[0] == "HTTP/1.1 200 OK"
    else:
        assert "transfer-encoding" not in headers and headers["connection"] == "close"
        while c.fill():
            times.append(time.monotonic())
        body = c.buf
    assert body == b"1:x\n2:x\n3:x\n4:x\n"
    if version == "1.1":
        assert_paced(times, t0, 0.3, 4)
    else:
        assert times[-1] - t0 >= 0.85  # the end came with the last chunk, not before


def h2_get(sock, conn, path):
    sid = conn.get_next_available_stream_id()
    conn.send_headers(sid, [(":method", "GET"), (":path", path), (":scheme", "http"), (":authority", "x")],
                      end_stream=True)
    sock.sendall(conn.data_to_send())
    return sid


def h2_events(sock, conn, until, seconds=10):
    """(event, time) pairs until until(pairs) holds."""
    got = []
    deadline = time.monotonic() + seconds
    while not until(got):
        assert time.monotonic() < deadline, got
        if not select.select([sock], [], [], 0.05)[0]:
            continue  # `until` may be a matter of time
        data = sock.recv(65536)
        if not data:
            break
        now = time.monotonic()
        for ev in conn.receive_data(data):
            got.append((ev, now))
            if isinstance(ev, h2.events.DataReceived):
                conn.acknowledge_received_data(ev.flow_controlled_length, ev.stream_id)
        sock.sendall(conn.data_to_send())
    return got


def ended(sid):
    return lambda got: any(isinstance(e, (h2.events.StreamEnded, h2.events.StreamReset)) and e.stream_id == sid
                           for e, _ in got)


def test_http2_data_frames_arrive_as_the_app_makes_them_while_other_streams_flow(server):
    s = server("--workers", "1")
    sock, conn = h2_connect(s.port)
    t0 = time.monotonic()
    sid = h2_get(sock, conn, "/timed?n=4&gap=0.3")
    got = h2_events(sock, conn, lambda g: any(isinstance(e, h2.events.DataReceived) for e, _ in g))
    fast = h2_get(sock, conn, "/fast")  # asked while the stream waits for its next chunk
    got += h2_events(sock, conn, ended(fast))
    got += h2_events(sock, conn, ended(sid))
    heads = [e for e, _ in got if isinstance(e, h2.events.ResponseReceived) and e.stream_id == sid]
    assert dict(heads[0].headers)[b":status"] == b"200" and b"content-length" not in dict(heads[0].headers)
    data = [(e.data, t) for e, t in got if isinstance(e, h2.events.DataReceived) and e.stream_id == sid and e.data]
    assert b"".join(d for d, _ in data) == b"1:x\n2:x\n3:x\n4:x\n"
    times = [t for _, t in data]
    assert_paced(times, t0, 0.3, 4)
    fast_end = [t for e, t in got if isinstance(e, h2.events.StreamEnded) and e.stream_id == fast][0]
    assert fast_end < times[1], "the other stream waited for the streamed one"
    sock.close()


@pytest.mark.parametrize("parked,cause", [
    ("0", r"a stream chunk must be bytes or str"),
    ("1", r"while parked: Traceback \(most recent call last\):\n.*\nValueError: the chunk broke while parked"),
])
def test_a_bad_chunk_cuts_the_body_on_both_protocols(server, parked, cause):
    s = server("--workers", "1")
    c = Raw(s.port, f"GET /bad?good=2&parked={parked} HTTP/1.1\r\nhost: x\r\n\r\n".encode())
    status, headers = c.head()
    assert status == "HTTP/1.1 200 OK" and headers["transfer-encoding"] == "chunked"
    assert c.chunk()[0] == b"ok\n" and c.chunk()[0] == b"ok\n"
    with pytest.raises(ConnectionError):
        c.chunk()  # no last chunk: the connection ends
    sock, conn = h2_connect(s.port)
    sid = h2_get(sock, conn, f"/bad?good=2&parked={parked}")
    got = h2_events(sock, conn, ended(sid))
    assert b"".join(e.data for e, _ in got if isinstance(e, h2.events.DataReceived)) == b"ok\nok\n"
    resets = [e for e, _ in got if isinstance(e, h2.events.StreamReset)]
    assert resets and resets[0].error_code == h2.errors.ErrorCodes.INTERNAL_ERROR
    assert not any(isinstance(e, h2.events.StreamEnded) for e, _ in got)
    sock.close()
    assert s.get("/fast").json() == {"fast": True}
    assert s.stop() == 0
    lines = re.findall(r"^tessaran-server: stream (\d+) failed" + (" " if parked == "1" else ": ") + cause,
                       s.err, re.M)
    assert len(lines) == 2 and lines[0] != lines[1], s.err


def test_a_client_that_leaves_mid_stream_releases_it_and_its_parked_chunk(server):
    s = server("--workers", "1")
    base = rss_kib(s.proc.pid)
    peaks = []
    for round_ in range(4):
        socks = []
        for _ in range(20):
            c = Raw(s.port, b"GET /stuck?ballast=1000000 HTTP/1.1\r\nhost: x\r\n\r\n")
            c.head()
            assert c.chunk()[0] == b"first\n"
            socks.append(c)
        h2s = []
        for _ in range(5):
            sock, conn = h2_connect(s.port)
            sid = h2_get(sock, conn, "/stuck?ballast=1000000")
            h2_events(sock, conn, lambda g: any(isinstance(e, h2.events.DataReceived) for e, _ in g))
            h2s.append((sock, conn, sid))
        state = s.get("/state").json()
        assert state["pending"] == 25 and state["made"] - state["cancelled"] == 25, state
        peaks.append(rss_kib(s.proc.pid))
        for c in socks:
            c.sock.close()
        for sock, conn, sid in h2s:
            conn.reset_stream(sid, h2.errors.ErrorCodes.CANCEL)
            sock.sendall(conn.data_to_send())  # the connection stays open: the reset alone lets go
        deadline = time.monotonic() + 5
        while (state := s.get("/state?collect=1").json())["pending"] and time.monotonic() < deadline:
            time.sleep(0.05)
        assert state == {"cancelled": 25 * (round_ + 1), "made": 25 * (round_ + 1), "pending": 0,
                         "thread": state["thread"]}
        for sock, _, _ in h2s:
            sock.close()
    # Each round holds 25 MB of ballast while it lasts; released streams
    # give it back to the next round, so the peaks do not climb (the
    # sanitizer's allocator keeps freed memory aside, so not there).
    if not sanitized(s.proc.pid):
        assert peaks[-1] - peaks[0] < 15000, (base, peaks)


def test_a_client_that_does_not_read_holds_the_producer_back(server):
    s = server("--workers", "1")
    socks = []
    for _ in range(10):
        c = socket.socket()
        c.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 8192)
        c.connect(("127.0.0.1", s.port))
        c.sendall(b"GET /endless?size=65536 HTTP/1.1\r\nhost: x\r\n\r\n")
        socks.append(c)
    sock, conn = h2_connect(s.port)
    h2_get(sock, conn, "/endless?size=65536")
    h2_events(sock, conn, lambda g: sum(len(e.data) for e, _ in g if isinstance(e, h2.events.DataReceived)) > 0)
    time.sleep(1)
    before = rss_kib(s.proc.pid)
    t = time.monotonic()
    # Meanwhile the worker answers others: the endless producers are idle.
    for _ in range(20):
        assert s.get("/fast").json() == {"fast": True}
    assert time.monotonic() - t < 2
    time.sleep(2)
    after = rss_kib(s.proc.pid)
    # Unchecked, ten endless streams of 64 KiB chunks would make gigabytes here
    # (the sanitizer's allocator keeps freed memory aside: a looser bound there).
    assert after - before < (65536 if sanitized(s.proc.pid) else 4096), (before, after)
    # A reader that comes back gets the stream where it stopped.
    got = socks[0].recv(65536)
    assert got
    for c in socks:
        c.close()
    sock.close()


@pytest.mark.parametrize("coding,proto", [("gzip", "--http1.1"), ("br", "--http1.1"),
                                          ("gzip", "--http2-prior-knowledge"), ("br", "--http2-prior-knowledge")])
def test_streamed_answers_are_compressed_chunk_by_chunk(server, coding, proto):
    s = server("--workers", "1", "--compress")
    # curl decodes as bytes come: each line shows up when its chunk was made.
    t0 = time.monotonic()
    p = subprocess.Popen(["curl", "-sN", proto, "--compressed", "-H", f"accept-encoding: {coding}", "-D", "/dev/stderr",
                          f"{s.base}/timed?n=3&gap=0.3&size=200"], stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    lines = [(line, time.monotonic()) for line in p.stdout]
    head = p.stderr.read().decode().lower()
    assert p.wait() == 0
    assert f"content-encoding: {coding}" in head and "vary: accept-encoding" in head
    assert [line for line, _ in lines] == [b"%d:" % i + b"x" * 200 + b"\n" for i in (1, 2, 3)]
    assert_paced([t for _, t in lines], t0, 0.3, 3)
    # An event stream is never compressed.
    r = requests.get(s.base + "/timed?n=2&gap=0&type=text/event-stream", headers={"accept-encoding": coding})
    assert "content-encoding" not in r.headers and r.content == b"1:x\n2:x\n"


def test_head_of_a_stream_answers_at_once_without_running_it(server):
    # A stream's length is not known before it has run to its end (which an
    # endless one never reaches): HEAD gets the head at once, without a
    # content-length, and the stream is not run.
    s = server("--workers", "1")
    for path in ("/plain?n=3&size=5", "/endless", "/timed?n=3&gap=1&size=4", "/timed?n=9&gap=60&type=text/event-stream"):
        t0 = time.monotonic()
        r = requests.head(s.base + path, timeout=10)
        assert (r.status_code, r.content) == (200, b""), path
        assert "content-length" not in r.headers and "transfer-encoding" not in r.headers, (path, r.headers)
        assert time.monotonic() - t0 < 0.5, path
    r = requests.get(s.base + "/plain?n=3&size=5", timeout=10)
    assert r.content == b"y" * 15 and "content-length" not in r.headers  # the app's own 1 is dropped
    sock, conn = h2_connect(s.port)
    sid = conn.get_next_available_stream_id()
    t0 = time.monotonic()
    conn.send_headers(sid, [(":method", "HEAD"), (":path", "/timed?n=3&gap=1&size=4"), (":scheme", "http"),
                            (":authority", "x")], end_stream=True)
    sock.sendall(conn.data_to_send())
    got = h2_events(sock, conn, ended(sid))
    assert time.monotonic() - t0 < 0.5
    head = [dict(e.headers) for e, _ in got if isinstance(e, h2.events.ResponseReceived)][0]
    assert head[b":status"] == b"200" and b"content-length" not in head
    assert not [e for e, _ in got if isinstance(e, h2.events.DataReceived) and e.data]
    sock.close()
    assert s.get("/state").json()["pending"] == 0


def test_head_of_a_stream_that_waits_holds_nothing(server):
    # The stream's second chunk would wait an hour: HEAD is answered at once
    # and the connection stays usable; nothing is left pending on the worker.
    s = server("--workers", "1")
    c = socket.create_connection(("127.0.0.1", s.port))
    c.sendall(b"HEAD /stuck HTTP/1.1\r\nhost: x\r\n\r\nGET /fast HTTP/1.1\r\nhost: x\r\n\r\n")
    c.settimeout(5)
    data = b""
    while data.count(b"HTTP/1.1 200") < 2 or not data.endswith(b"}"):
        chunk = c.recv(65536)
        if not chunk:
            break
        data += chunk
    c.close()
    head, rest = data.split(b"\r\n\r\n", 1)
    assert head.startswith(b"HTTP/1.1 200") and b"content-length" not in head.lower()
    assert rest.startswith(b"HTTP/1.1 200")  # no body bytes came between the two
    deadline = time.monotonic() + 5
    while s.get("/state").json()["pending"] and time.monotonic() < deadline:
        time.sleep(0.05)
    assert s.get("/state").json()["pending"] == 0


def test_a_slow_startup_hook_holds_no_worker(server):
    # The first worker starts at once; the second runs its hook (2 s) when
    # its first request comes, and serves static files meanwhile.
    s = server("--workers", "2")
    # The first worker runs its hook before it accepts; a request that
    # reached the other worker before that would make the other the first.
    early = stdout_until(s, "streams: startup on", 20)
    first = None
    slow_seen = 0
    # Connections the first worker answered stay open: the workers share one
    # accept queue, and only a worker holding more than its share leaves new
    # connections to the other.
    held = []
    # Under load the second worker can take a while to reach its accept
    # loop: give it time rather than a fixed number of quick tries.
    deadline = time.monotonic() + 20
    while time.monotonic() < deadline:
        sock, conn = h2_connect(s.port)
        t0 = time.monotonic()
        who = h2_get(sock, conn, "/who")
        got = h2_events(sock, conn, lambda g: ended(who)(g) or time.monotonic() - t0 > 0.4, seconds=5)
        if ended(who)(got):
            first = first or [e for e, _ in got if isinstance(e, h2.events.DataReceived)][0].data
            held.append(sock)
            time.sleep(0.05)
            continue
        # This connection's worker is in its startup hook: a static file
        # comes at once, the app's answer once the hook has settled.
        slow_seen += 1
        f = h2_get(sock, conn, "/file.txt")
        got += h2_events(sock, conn, ended(f))
        static_at = time.monotonic()
        assert b"".join(e.data for e, _ in got if isinstance(e, h2.events.DataReceived) and e.stream_id == f)
        if slow_seen == 1:
            # Walk away from the request that started the hook: the hook
            # still settles, and the next request here is answered.
            sock.close()
            continue
        got += h2_events(sock, conn, ended(who))
        body = b"".join(e.data for e, _ in got if isinstance(e, h2.events.DataReceived) and e.stream_id == who)
        sock.close()
        if body == first:
            continue  # the first worker, only slow under load: look again
        assert body.startswith(b"{\"thread\": "), body
        # The static file came while the hook still ran; the app's answer after it.
        assert time.monotonic() - static_at > 0.3
        break
    else:
        s.stop()
        pytest.fail(f"no second request reached the slow worker (seen {slow_seen}, held {len(held)}): {early}{s.out}{s.err}")
    for sock in held:
        sock.close()
    assert s.stop() == 0
    assert (early + s.out).count("streams: startup on") == 2, early + s.out


@pytest.mark.parametrize("framing", ["length", "chunked", "h2"])
def test_a_handler_awaiting_behind_a_large_body_holds_no_worker(server, framing):
    s = server("--workers", "1")
    body = os.urandom(1 << 20)[:-4] + b"tail"
    t0 = time.monotonic()
    if framing == "h2":
        sock, conn = h2_connect(s.port)
        sid = conn.get_next_available_stream_id()
        conn.send_headers(sid, [(":method", "POST"), (":path", "/upload?s=0.5"), (":scheme", "http"),
                                (":authority", "x"), ("content-length", str(len(body)))])
        sent = 0
        while sent < len(body):
            window = min(conn.local_flow_control_window(sid), conn.max_outbound_frame_size)
            if window <= 0:
                for ev in conn.receive_data(sock.recv(65536)):
                    pass
                sock.sendall(conn.data_to_send())
                continue
            conn.send_data(sid, body[sent:sent + window])
            sent += window
            sock.sendall(conn.data_to_send())
        conn.end_stream(sid)
        sock.sendall(conn.data_to_send())
    else:
        c = socket.create_connection(("127.0.0.1", s.port), timeout=10)
        if framing == "length":
            c.sendall(b"POST /upload?s=0.5 HTTP/1.1\r\nhost: x\r\ncontent-length: %d\r\n\r\n" % len(body) + body)
        else:
            c.sendall(b"POST /upload?s=0.5 HTTP/1.1\r\nhost: x\r\ntransfer-encoding: chunked\r\n\r\n")
            for i in range(0, len(body), 100000):
                piece = body[i:i + 100000]
                c.sendall(b"%x\r\n" % len(piece) + piece + b"\r\n")
            c.sendall(b"0\r\n\r\n")
    time.sleep(0.1)
    # The upload's handler sleeps 0.5 s after its body: the worker answers others meanwhile.
    t = time.monotonic()
    assert s.get("/fast").json() == {"fast": True}
    fast_at = time.monotonic()
    assert fast_at - t < 0.3
    if framing == "h2":
        got = h2_events(sock, conn, ended(sid))
        answer = b"".join(e.data for e, _ in got if isinstance(e, h2.events.DataReceived))
        sock.close()
    else:
        data = b""
        while not data.endswith(b"}"):
            piece = c.recv(65536)
            if not piece:
                break
            data += piece
        c.close()
        assert data.startswith(b"HTTP/1.1 200 OK")
        answer = data.split(b"\r\n\r\n", 1)[1]
    assert answer == b'{"n": 1048576, "tail": "tail"}'
    assert time.monotonic() - t0 >= 0.5 and fast_at < t0 + 0.5 + 0.5
