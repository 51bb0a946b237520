"""HTTP/2 clients that try to hold the server or make it work for nothing:
streams stalled at a closed window, and floods of resets, SETTINGS, PINGs
and CONTINUATION frames. Frames are made by hand with hyperframe."""
import os
import socket
import time

import hpack
from hyperframe.frame import (ContinuationFrame, DataFrame, Frame, GoAwayFrame, HeadersFrame, PingFrame,
                              RstStreamFrame, SettingsFrame, WindowUpdateFrame)

PREFACE = b"PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n"
ENHANCE_YOUR_CALM = 0xB
CANCEL = 0x8


class RawClient:
    def __init__(self, port, settings=None):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=10)
        self.enc = hpack.Encoder()
        self.buf = b""
        self.sock.sendall(PREFACE + SettingsFrame(0, settings or {}).serialize())

    def send(self, *frames):
        self.sock.sendall(b"".join(f.serialize() for f in frames))

    def headers(self, sid, path, end_headers=True):
        block = self.enc.encode([(":method", "GET"), (":path", path), (":scheme", "http"),
                                 (":authority", "x")])
        flags = ["END_STREAM"] + (["END_HEADERS"] if end_headers else [])
        return HeadersFrame(sid, block, flags=flags)

    def frame(self):
        """The next frame from the server, or None at the end."""
        while True:
            if len(self.buf) >= 9:
                f, length = Frame.parse_frame_header(memoryview(self.buf[:9]))
                if len(self.buf) >= 9 + length:
                    f.parse_body(memoryview(self.buf[9:9 + length]))
                    self.buf = self.buf[9 + length:]
                    return f
            try:
                d = self.sock.recv(65536)
            except (ConnectionResetError, socket.timeout):
                return None
            if not d:
                return None
            self.buf += d

    def frames_until(self, done, deadline):
        """Reads frames, acknowledging SETTINGS and PINGs, until done(frame)."""
        self.sock.settimeout(0.5)
        seen = []
        while time.time() < deadline:
            try:
                f = self.frame()
            except OSError:
                f = None
            if f is None:
                if self.sock.fileno() < 0:
                    break
                continue
            seen.append(f)
            if isinstance(f, SettingsFrame) and "ACK" not in f.flags:
                self.send(SettingsFrame(0, flags=["ACK"]))
            if isinstance(f, PingFrame) and "ACK" not in f.flags:
                self.send(PingFrame(0, f.opaque_data, flags=["ACK"]))
            if done(f):
                return seen
        return seen

    def goaway(self, timeout=10):
        seen = self.frames_until(lambda f: isinstance(f, GoAwayFrame), time.time() + timeout)
        return next((f for f in seen if isinstance(f, GoAwayFrame)), None)

    def close(self):
        self.sock.close()


def fds(pid):
    return len(os.listdir(f"/proc/{pid}/fd"))


def wait_for_fds(pid, want, seconds=5):
    """The descriptor count once it is want, or the last one read when the
    deadline passes first."""
    deadline = time.monotonic() + seconds
    while (n := fds(pid)) != want and time.monotonic() < deadline:
        time.sleep(0.02)
    return n


def fds_on(pid, path):
    """How many of the process's descriptors are open on the file."""
    n = 0
    for fd in os.listdir(f"/proc/{pid}/fd"):
        try:
            n += os.readlink(f"/proc/{pid}/fd/{fd}") == str(path)
        except OSError:
            pass
    return n


def open_connections(port):
    """Server-side TCP connections on the port that still hold a socket
    (established or waiting for the server to close), from /proc/net/tcp."""
    n = 0
    for table in ("/proc/net/tcp", "/proc/net/tcp6"):
        try:
            with open(table) as f:
                rows = f.read().splitlines()[1:]
        except OSError:
            continue
        for row in rows:
            local, state = row.split()[1], row.split()[3]
            if int(local.rsplit(":", 1)[1], 16) == port and state in ("01", "08"):
                n += 1
    return n


def test_streams_stalled_at_a_closed_window_are_reset_and_hold_no_files(start, site):
    s = start(site, "--workers", "1", "--body-timeout", "2s")
    deadline = time.monotonic() + 5
    while open_connections(s.port) and time.monotonic() < deadline:
        time.sleep(0.02)
    assert open_connections(s.port) == 0  # the start-up probe's connection has gone
    base = fds(s.proc.pid)
    # One client never opens its window; the other lets a few bytes out, so
    # its answers begin and their files are opened.
    shut = RawClient(s.port, {SettingsFrame.INITIAL_WINDOW_SIZE: 0})
    trickle = RawClient(s.port, {SettingsFrame.INITIAL_WINDOW_SIZE: 100})
    ids = list(range(1, 2 * 50, 2))
    for c in (shut, trickle):
        c.send(*[c.headers(sid, "/big.bin") for sid in ids])
    time.sleep(0.8)
    during = fds(s.proc.pid) - base
    # Two connections, and at most the cap of open files for the one whose
    # answers have begun; none for the closed window.
    assert 2 <= during <= 2 + 32, during
    for c in (shut, trickle):
        got = []

        def done(f):
            if isinstance(f, RstStreamFrame):
                got.append(f)
            return len(got) == len(ids)
        c.frames_until(done, time.time() + 8)
        assert sorted(f.stream_id for f in got) == ids
        assert all(f.error_code == CANCEL for f in got)
    # Every file given back; the two connections stay. The worker's file
    # cache keeps one descriptor of big.bin open, shared by all answers
    # (that streams let go of it is shown by the H2Session unit tests).
    n = wait_for_fds(s.proc.pid, base + 3)
    cached = fds_on(s.proc.pid, (site / "big.bin").resolve())
    assert cached <= 1
    assert n - cached - base == 2
    # The connections still serve.
    shut.send(WindowUpdateFrame(0, 1 << 20))
    shut.send(SettingsFrame(0, {SettingsFrame.INITIAL_WINDOW_SIZE: 65535}))
    shut.send(shut.headers(101, "/hello.txt"))
    seen = shut.frames_until(lambda f: isinstance(f, DataFrame) and f.stream_id == 101 and "END_STREAM" in f.flags,
                             time.time() + 5)
    assert b"".join(f.data for f in seen if isinstance(f, DataFrame) and f.stream_id == 101) == b"hello, world\n"
    shut.close()
    trickle.close()


def test_answers_beyond_the_file_cap_wait_and_then_complete(start, site):
    s = start(site, "--workers", "1")
    c = RawClient(s.port, {SettingsFrame.INITIAL_WINDOW_SIZE: 1 << 20})
    c.send(WindowUpdateFrame(0, 100 << 20))
    ids = list(range(1, 2 * 80, 2))  # more than the cap, fewer than the stream limit
    c.send(*[c.headers(sid, "/big.bin") for sid in ids])
    got = {sid: 0 for sid in ids}
    ended = set()

    def done(f):
        if isinstance(f, DataFrame):
            got[f.stream_id] += len(f.data)
            if f.flow_controlled_length:
                c.send(WindowUpdateFrame(0, f.flow_controlled_length),
                       WindowUpdateFrame(f.stream_id, f.flow_controlled_length))
            if "END_STREAM" in f.flags:
                ended.add(f.stream_id)
        return len(ended) == len(ids)
    c.frames_until(done, time.time() + 60)
    assert len(ended) == len(ids)
    assert all(n == 1 << 20 for n in got.values())
    c.close()


def flood_rapid_reset(c):
    frames = []
    for i in range(2000):
        sid = 1 + 2 * i
        frames += [c.headers(sid, "/hello.txt"), RstStreamFrame(sid, error_code=CANCEL)]
    return frames


def flood_settings(c):
    return [SettingsFrame(0, {SettingsFrame.ENABLE_PUSH: 0}) for _ in range(2000)]


def flood_pings(c):
    return [PingFrame(0, i.to_bytes(8, "big")) for i in range(2000)]


def flood_continuation(c):
    head = c.headers(1, "/hello.txt", end_headers=False)
    tail = [ContinuationFrame(1, c.enc.encode([(f"x-{i}", "y" * 20)])) for i in range(200)]
    return [head] + tail


def test_floods_end_with_goaway_enhance_your_calm(start, site):
    s = start(site, "--workers", "1")
    for make in (flood_rapid_reset, flood_settings, flood_pings, flood_continuation):
        c = RawClient(s.port)
        try:
            c.send(*make(c))
        except (BrokenPipeError, ConnectionResetError):
            pass
        g = c.goaway()
        assert g is not None, make.__name__
        assert g.error_code == ENHANCE_YOUR_CALM, (make.__name__, g.error_code)
        c.close()
    # The server is unharmed.
    c = RawClient(s.port)
    c.send(c.headers(1, "/hello.txt"))
    seen = c.frames_until(lambda f: isinstance(f, DataFrame) and "END_STREAM" in f.flags, time.time() + 5)
    assert any(isinstance(f, DataFrame) and f.data == b"hello, world\n" for f in seen)
    c.close()


def test_a_few_resets_are_no_flood(start, site):
    s = start(site, "--workers", "1")
    c = RawClient(s.port)
    frames = []
    for i in range(50):
        sid = 1 + 2 * i
        frames += [c.headers(sid, "/big.bin"), RstStreamFrame(sid, error_code=CANCEL)]
    c.send(*frames)
    c.send(c.headers(201, "/hello.txt"))
    seen = c.frames_until(lambda f: isinstance(f, DataFrame) and f.stream_id == 201 and "END_STREAM" in f.flags,
                          time.time() + 5)
    assert not any(isinstance(f, GoAwayFrame) for f in seen)
    assert any(isinstance(f, DataFrame) and f.stream_id == 201 for f in seen)
    c.close()


def test_near_the_descriptor_limit_new_clients_are_still_served(start, site):
    s = start(site, "--workers", "1", "--body-timeout", "3s", nofile=160)
    holders = []
    for _ in range(5):  # 5 x 32 held files would pass the limit
        c = RawClient(s.port, {SettingsFrame.INITIAL_WINDOW_SIZE: 100})
        c.send(*[c.headers(sid, "/big.bin") for sid in range(1, 2 * 40, 2)])
        holders.append(c)
    time.sleep(1)
    for path in ("/healthz", "/hello.txt"):
        r, body = s.get(path)
        assert r.status == 200, path
    for c in holders:
        c.close()


def rss_kib(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


def test_a_refused_stream_flood_that_reads_nothing_is_cut_off_with_flat_memory(start, site):
    """Streams opened past the advertised 100 are refused; a client that keeps
    opening them and never reads must neither grow the server nor keep it
    reading."""
    s = start(site, "--workers", "1", "--body-timeout", "30s")
    time.sleep(0.3)
    base = rss_kib(s.proc.pid)
    c = RawClient(s.port, {SettingsFrame.INITIAL_WINDOW_SIZE: 0})
    c.sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
    # 100 streams held open by a closed window, then HEADERS past the limit.
    c.send(*[c.headers(sid, "/big.bin") for sid in range(1, 201, 2)])
    c.enc.encode([(":method", "GET"), (":path", "/hello.txt"), (":scheme", "http"), (":authority", "x")])
    block = c.enc.encode([(":method", "GET"), (":path", "/hello.txt"), (":scheme", "http"), (":authority", "x")])
    head = len(block).to_bytes(3, "big") + b"\x01\x05"  # HEADERS, END_STREAM | END_HEADERS
    c.sock.settimeout(0.2)
    sid, sent, peak = 201, 0, base
    deadline = time.time() + 6
    while time.time() < deadline:
        batch = b"".join(head + (sid + 2 * i).to_bytes(4, "big") + block for i in range(20000))
        sid += 40000
        try:
            c.sock.sendall(batch)
            sent += 20000
        except (socket.timeout, BrokenPipeError, ConnectionResetError):
            break  # the server stopped reading (a frame may be cut: send no more)
        peak = max(peak, rss_kib(s.proc.pid))
    peak = max(peak, rss_kib(s.proc.pid))
    assert peak - base < 64 * 1024, (base, peak, sent)
    # The client hears why, once it reads (it answers nothing now).
    c.sock.settimeout(10)
    g = None
    while g is None:
        f = c.frame()
        if f is None:
            break
        if isinstance(f, GoAwayFrame):
            g = f
    assert g is not None and g.error_code == ENHANCE_YOUR_CALM, g
    c.close()
    r, body = s.get("/hello.txt")
    assert r.status == 200 and body == b"hello, world\n"


BIG_BLOCKS = {}


def big_head(sid, size=80 * 1024):
    """A request whose header list is `size` bytes, as HEADERS and CONTINUATION
    frames. The block refers to no dynamic table entry, so it can be sent
    again as it is (encoding it is what takes a client the time)."""
    if size not in BIG_BLOCKS:
        fields = [(":method", "GET"), (":path", "/hello.txt"), (":scheme", "http"), (":authority", "x")]
        fields += [(f"x-big-{i}", "y" * 8000) for i in range(size // 8000)]
        BIG_BLOCKS[size] = hpack.Encoder().encode(fields)
    block = BIG_BLOCKS[size]
    parts = [block[i:i + 16384] for i in range(0, len(block), 16384)]
    frames = [HeadersFrame(sid, parts[0], flags=["END_STREAM"] + (["END_HEADERS"] if len(parts) == 1 else []))]
    for i, p in enumerate(parts[1:], 1):
        frames.append(ContinuationFrame(sid, p, flags=["END_HEADERS"] if i == len(parts) - 1 else []))
    return frames


def test_an_oversized_header_list_is_answered_431_and_a_stream_of_them_is_a_flood(start, site):
    s = start(site, "--workers", "1")
    c = RawClient(s.port)
    c.send(*big_head(1))
    c.send(c.headers(3, "/hello.txt"))
    status = {}

    def done(f):
        if isinstance(f, HeadersFrame):
            status[f.stream_id] = dict(hpack.Decoder().decode(f.data))[":status"]
        if isinstance(f, RstStreamFrame):
            status[f.stream_id] = ("reset", f.error_code)
        return isinstance(f, DataFrame) and f.stream_id == 3 and "END_STREAM" in f.flags
    c.frames_until(done, time.time() + 5)
    assert status == {1: "431", 3: "200"}, status  # the connection goes on
    c.close()
    c = RawClient(s.port)
    try:
        for i in range(300):
            c.send(*big_head(1 + 2 * i))
    except (BrokenPipeError, ConnectionResetError):
        pass
    g = c.goaway()
    assert g is not None and g.error_code == ENHANCE_YOUR_CALM, g
    c.close()
