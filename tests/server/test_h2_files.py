"""File answers over HTTP/2 under the client's limits: DATA frames never
pass its frame size or windows and are as large as they allow, a stream
stalled at a closed window goes on when it opens, and an idle connection
that gave its buffers back serves the next request. Frames by hand
(hyperframe), so every frame's size is seen."""
import os
import socket
import time

import hpack
import pytest
from hyperframe.frame import (DataFrame, Frame, GoAwayFrame, HeadersFrame, PingFrame, RstStreamFrame,
                              SettingsFrame, WindowUpdateFrame)

PREFACE = b"PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n"
DEFAULT_WINDOW = 65535


class Client:
    """One connection; its SETTINGS go with the preface."""

    def __init__(self, port, settings=None, conn_window=0, rcvbuf=0):
        if rcvbuf:  # set before the connect, so the window the kernel offers is small from the start
            self.sock = socket.socket()
            self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, rcvbuf)
            self.sock.settimeout(10)
            self.sock.connect(("127.0.0.1", port))
        else:
            self.sock = socket.create_connection(("127.0.0.1", port), timeout=10)
        self.enc = hpack.Encoder()
        self.dec = hpack.Decoder()
        self.buf = b""
        self.held = []  # frames read ahead, seen again by answer()
        out = PREFACE + SettingsFrame(0, settings or {}).serialize()
        if conn_window:
            out += WindowUpdateFrame(0, window_increment=conn_window).serialize()
        self.sock.sendall(out)

    def get(self, sid, path):
        block = self.enc.encode([(":method", "GET"), (":path", path), (":scheme", "http"),
                                 (":authority", "x")])
        self.sock.sendall(HeadersFrame(sid, block, flags=["END_STREAM", "END_HEADERS"]).serialize())

    def frame(self):
        if self.held:
            return self.held.pop(0)
        while True:
            if len(self.buf) >= 9:
                f, length = Frame.parse_frame_header(memoryview(self.buf[:9]))
                if len(self.buf) >= 9 + length:
                    f.parse_body(memoryview(self.buf[9:9 + length]))
                    self.buf = self.buf[9 + length:]
                    return f, length
            d = self.sock.recv(1 << 20)
            assert d, "the server closed the connection"
            self.buf += d

    def answer(self, sid, credit=True, deadline=20):
        """Reads until stream sid ends: (status, body, payload sizes of its
        DATA frames). With credit, each DATA frame's bytes are given back to
        both windows as it comes."""
        status, body, sizes = None, b"", []
        end = time.time() + deadline
        while time.time() < end:
            f, length = self.frame()
            if isinstance(f, SettingsFrame) and "ACK" not in f.flags:
                self.sock.sendall(SettingsFrame(0, flags=["ACK"]).serialize())
            elif isinstance(f, PingFrame) and "ACK" not in f.flags:
                self.sock.sendall(PingFrame(0, f.opaque_data, flags=["ACK"]).serialize())
            elif isinstance(f, (GoAwayFrame, RstStreamFrame)):
                pytest.fail(f"the server ended the stream: {f!r}")
            elif isinstance(f, HeadersFrame) and f.stream_id == sid:
                status = dict(self.dec.decode(f.data))[":status"]
                if "END_STREAM" in f.flags:
                    return status, body, sizes
            elif isinstance(f, DataFrame) and f.stream_id == sid:
                body += f.data
                sizes.append(length)
                if credit and length:
                    self.sock.sendall(WindowUpdateFrame(0, window_increment=length).serialize()
                                      + WindowUpdateFrame(sid, window_increment=length).serialize())
                if "END_STREAM" in f.flags:
                    return status, body, sizes
        pytest.fail("the answer did not end in time")

    def answers(self, sids, deadline=30):
        """Reads until every stream of sids ends: {sid: (status, body)}."""
        got = {sid: [None, b""] for sid in sids}
        left = set(sids)
        end = time.time() + deadline
        while left and time.time() < end:
            f, length = self.frame()
            if isinstance(f, SettingsFrame) and "ACK" not in f.flags:
                self.sock.sendall(SettingsFrame(0, flags=["ACK"]).serialize())
            elif isinstance(f, (GoAwayFrame, RstStreamFrame)):
                pytest.fail(f"the server ended a stream: {f!r}")
            elif isinstance(f, HeadersFrame) and f.stream_id in got:
                got[f.stream_id][0] = dict(self.dec.decode(f.data))[":status"]
            elif isinstance(f, DataFrame) and f.stream_id in got:
                got[f.stream_id][1] += f.data
            if isinstance(f, (HeadersFrame, DataFrame)) and "END_STREAM" in f.flags:
                left.discard(f.stream_id)
        assert not left, f"streams {left} did not end in time"
        return {sid: tuple(v) for sid, v in got.items()}

    def close(self):
        self.sock.close()


# (frame size the client takes, its stream window, what the frames may be at most,
#  whether some frame must pass the 16 KiB default)
LIMITS = [
    pytest.param(16384, DEFAULT_WINDOW, 16384, False, id="default-frame"),
    pytest.param(1 << 20, 1 << 24, 1 << 20, True, id="large-frame-large-window"),
    pytest.param(1 << 20, 5000, 5000, False, id="large-frame-small-window"),
    pytest.param(16384, 1000, 1000, False, id="tiny-window"),
]


@pytest.mark.parametrize("max_frame,window,cap,large", LIMITS)
def test_large_file_arrives_whole_within_the_clients_limits(start, site, max_frame, window, cap, large):
    data = os.urandom(300 * 1024 + 17)
    (site / "f300k.bin").write_bytes(data)
    s = start(site, "--workers", "1", "--log", "none")
    c = Client(s.port, {SettingsFrame.MAX_FRAME_SIZE: max_frame, SettingsFrame.INITIAL_WINDOW_SIZE: window},
               conn_window=(1 << 24) if window > DEFAULT_WINDOW else 0)
    try:
        for sid in (1, 3):  # the second on a connection whose windows have moved
            c.get(sid, "/f300k.bin")
            status, body, sizes = c.answer(sid)
            assert status == "200"
            assert body == data
            assert max(sizes) <= cap, sizes
            assert any(n > 16384 for n in sizes) == large, sizes
    finally:
        c.close()


def test_stream_stalled_at_a_closed_window_goes_on_when_it_opens(start, site):
    data = os.urandom(200 * 1024)
    (site / "f200k.bin").write_bytes(data)
    s = start(site, "--workers", "1", "--log", "none")
    c = Client(s.port, {SettingsFrame.INITIAL_WINDOW_SIZE: 0})
    try:
        c.get(1, "/f200k.bin")
        # Nothing but the head can come while the window is shut.
        c.sock.settimeout(1.0)
        got = []
        try:
            while True:
                got.append(c.frame())
        except socket.timeout:
            pass
        c.sock.settimeout(10)
        assert not any(isinstance(f, DataFrame) and f.data for f, _ in got), got
        c.held = got
        c.sock.sendall(SettingsFrame(0, {SettingsFrame.INITIAL_WINDOW_SIZE: DEFAULT_WINDOW}).serialize())
        status, body, _ = c.answer(1)
        assert status == "200"
        assert body == data
    finally:
        c.close()


def test_idle_connection_serves_again_after_giving_back_its_buffers(start, site):
    data = os.urandom(150 * 1024)
    (site / "f150k.bin").write_bytes(data)
    s = start(site, "--workers", "1", "--log", "none")
    c = Client(s.port, {SettingsFrame.MAX_FRAME_SIZE: 1 << 20})
    try:
        c.get(1, "/f150k.bin")
        status, body, _ = c.answer(1)
        assert (status, body) == ("200", data)
        time.sleep(2.5)  # idle past the release: the next frames need buffers taken anew
        for sid in (3, 5):
            c.get(sid, "/f150k.bin" if sid == 3 else "/hello.txt")
            status, body, _ = c.answer(sid)
            assert status == "200"
            assert body == (data if sid == 3 else b"hello, world\n")
    finally:
        c.close()


# Files the cache holds in memory and one past the size it holds: several at
# once to a client that reads nothing for a while through a small receive
# buffer, so the server's gathered sends stop part way and the rest waits
# for the socket. Whole ranges and a middle one; twice on the connection.
@pytest.mark.parametrize("size", [pytest.param(300 * 1024 + 17, id="held"),
                                  pytest.param(1024 * 1024 + 5, id="past-the-held-size")])
def test_files_reach_a_slow_reader_whole_when_sends_stop_part_way(start, site, size):
    data = os.urandom(size)
    (site / "f.bin").write_bytes(data)
    s = start(site, "--workers", "1", "--log", "none")
    c = Client(s.port, {SettingsFrame.INITIAL_WINDOW_SIZE: 1 << 24, SettingsFrame.MAX_FRAME_SIZE: 1 << 16},
               conn_window=1 << 28, rcvbuf=4096)
    try:
        for first in (1, 11):
            sids = [first + 2 * i for i in range(4)]
            for sid in sids[:3]:
                c.get(sid, "/f.bin")
            block = c.enc.encode([(":method", "GET"), (":path", "/f.bin"), (":scheme", "http"),
                                  (":authority", "x"), ("range", "bytes=1000-200999")])
            c.sock.sendall(HeadersFrame(sids[3], block, flags=["END_STREAM", "END_HEADERS"]).serialize())
            time.sleep(1.0)  # the server's sends meet a full socket meanwhile
            got = c.answers(sids)
            for sid in sids[:3]:
                assert got[sid] == ("200", data), sid
            assert got[sids[3]] == ("206", data[1000:201000])
    finally:
        c.close()


def test_held_file_follows_the_disk_over_http2(start, site):
    # The bytes held in memory go with the entry: a file rewritten in place
    # (same inode, new size) or replaced by another is answered anew once
    # the entry is checked again, never from the old bytes after that.
    path = site / "held.bin"
    first, second, third = os.urandom(100 * 1024), os.urandom(120 * 1024 + 3), os.urandom(90 * 1024)
    path.write_bytes(first)
    s = start(site, "--workers", "1", "--log", "none")
    c = Client(s.port, {SettingsFrame.INITIAL_WINDOW_SIZE: 1 << 24}, conn_window=1 << 28)
    sid = iter(range(1, 1 << 20, 2))
    try:
        def fetch():
            n = next(sid)
            c.get(n, "/held.bin")
            return c.answers([n])[n]

        assert fetch() == ("200", first)
        for want in (second, third):
            if want is second:
                path.write_bytes(want)  # in place
            else:
                fresh = site / "fresh.tmp"
                fresh.write_bytes(want)
                fresh.rename(path)
            deadline = time.monotonic() + 6.0
            got = fetch()
            while got[1] != want and time.monotonic() < deadline:
                assert got[1] in (first, second), "neither the old file nor the new one"
                time.sleep(0.05)
                got = fetch()
            assert got == ("200", want)
    finally:
        c.close()
