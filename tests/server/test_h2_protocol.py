"""HTTP/2 protocol errors over a real connection: each malformed or
out-of-order frame ends the connection with a GOAWAY of the right code, or
resets only its stream with the right code while the connection serves on.
Frames are made by hand with hyperframe (and raw bytes where hyperframe
refuses to make them)."""
import socket
import struct
import time

import hpack
import pytest
from conftest import Server
from hyperframe.frame import (ContinuationFrame, DataFrame, Frame, GoAwayFrame, HeadersFrame, PingFrame,
                              RstStreamFrame, SettingsFrame, WindowUpdateFrame)

PREFACE = b"PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n"
NO_ERROR, PROTOCOL_ERROR, FLOW_CONTROL_ERROR, STREAM_CLOSED, FRAME_SIZE_ERROR, REFUSED_STREAM, CANCEL, \
    COMPRESSION_ERROR, ENHANCE_YOUR_CALM = 0x0, 0x1, 0x3, 0x5, 0x6, 0x7, 0x8, 0x9, 0xB

GET = [(":method", "GET"), (":path", "/hello.txt"), (":scheme", "http"), (":authority", "x")]


def raw(kind, flags, sid, payload, length=None):
    n = len(payload) if length is None else length
    return struct.pack(">I", n)[1:] + bytes([kind, flags]) + struct.pack(">I", sid) + payload


class Client:
    def __init__(self, port, opening=None):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=10)
        self.enc = hpack.Encoder()
        self.dec = hpack.Decoder()
        self.buf = b""
        self.sock.sendall(PREFACE + (SettingsFrame(0).serialize() if opening is None else opening))

    def block(self, fields):
        return self.enc.encode(fields)

    def send(self, *frames):
        self.sock.sendall(b"".join(f if isinstance(f, bytes) else f.serialize() for f in frames))

    def frame(self):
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

    def until(self, done, seconds=5):
        """Frames up to the first for which done() holds (None when the
        connection ends first); SETTINGS are acknowledged on the way."""
        seen = []
        deadline = time.time() + seconds
        while time.time() < deadline:
            f = self.frame()
            if f is None:
                return seen, None
            seen.append(f)
            if isinstance(f, SettingsFrame) and "ACK" not in f.flags:
                self.send(SettingsFrame(0, flags=["ACK"]))
            if isinstance(f, HeadersFrame):
                f.fields = dict(self.dec.decode(f.data))
            if done(f):
                return seen, f
        return seen, None

    def goaway(self):
        return self.until(lambda f: isinstance(f, GoAwayFrame))[1]

    def served(self, sid):
        """Asks /hello.txt on stream sid and reads the whole answer."""
        self.send(HeadersFrame(sid, self.block(GET), flags=["END_STREAM", "END_HEADERS"]))
        seen, last = self.until(lambda f: isinstance(f, (DataFrame, RstStreamFrame, GoAwayFrame))
                                and f.stream_id in (sid, 0) and ("END_STREAM" in f.flags
                                                                 or not isinstance(f, DataFrame)))
        return isinstance(last, DataFrame) and b"".join(
            f.data for f in seen if isinstance(f, DataFrame) and f.stream_id == sid) == b"hello, world\n"

    def close(self):
        self.sock.close()


def setting(ident, value):
    return struct.pack(">HI", ident, value)


# Frames that end the connection, and the GOAWAY code each must get.
def c_first_frame_not_settings(c):
    c.sock.close()
    c.sock = socket.create_connection(("127.0.0.1", c.port), timeout=10)
    c.sock.sendall(PREFACE + PingFrame(0, b"12345678").serialize())


def c_oversized_frame(c):
    c.send(HeadersFrame(1, c.block(GET[:1] + [(":path", "/hello.txt"), (":scheme", "http")]),
                        flags=["END_HEADERS"]))
    c.send(raw(0x0, 0, 1, b"x" * 16385))


def c_data_on_idle_stream(c):
    c.send(DataFrame(5, b"abc"))


def c_connection_window_overflow(c):
    c.send(WindowUpdateFrame(0, 0x7fffffff))


def c_headers_interrupted_by_ping(c):
    c.send(HeadersFrame(1, c.block(GET), flags=["END_STREAM"]), PingFrame(0, b"12345678"))


def c_headers_interrupted_by_another_stream(c):
    c.send(HeadersFrame(1, c.block(GET), flags=["END_STREAM"]),
           HeadersFrame(3, c.block(GET), flags=["END_STREAM", "END_HEADERS"]))


def c_continuation_of_another_stream(c):
    c.send(HeadersFrame(1, c.block(GET), flags=["END_STREAM"]), ContinuationFrame(3, b"", flags=["END_HEADERS"]))


def c_continuation_without_headers(c):
    c.send(ContinuationFrame(1, c.block(GET), flags=["END_HEADERS"]))


def c_enable_push_2(c):
    c.send(raw(0x4, 0, 0, setting(0x2, 2)))


def c_initial_window_past_the_largest(c):
    c.send(raw(0x4, 0, 0, setting(0x4, 0x80000000)))


def c_frame_size_below_the_least(c):
    c.send(raw(0x4, 0, 0, setting(0x5, 16383)))


def c_settings_of_five_bytes(c):
    c.send(raw(0x4, 0, 0, setting(0x3, 10)[:5]))


def c_settings_ack_with_payload(c):
    c.send(raw(0x4, 0x1, 0, setting(0x3, 10)))


def c_push_promise(c):
    c.send(raw(0x5, 0x4, 1, struct.pack(">I", 2) + c.block(GET)))


def c_even_stream(c):
    c.send(HeadersFrame(2, c.block(GET), flags=["END_STREAM", "END_HEADERS"]))


def c_stream_ids_going_back(c):
    c.send(HeadersFrame(5, c.block(GET), flags=["END_STREAM", "END_HEADERS"]),
           HeadersFrame(3, c.block(GET), flags=["END_STREAM", "END_HEADERS"]))


def c_rst_on_idle_stream(c):
    c.send(RstStreamFrame(7, error_code=CANCEL))


def c_bad_header_block(c):
    c.send(raw(0x1, 0x5, 1, b"\xff\xff\xff\xff\xff\xff"))  # an index past every table


def c_ping_of_seven_bytes(c):
    c.send(raw(0x6, 0, 0, b"1234567"))


def c_window_update_of_zero(c):
    c.send(raw(0x8, 0, 0, b"\0\0\0\0"))


def c_padding_past_the_frame(c):
    c.send(HeadersFrame(1, c.block(GET[:1] + GET[1:]), flags=["END_HEADERS"]))
    c.send(raw(0x0, 0x8, 1, bytes([9]) + b"abc"))


def c_rst_flood(c):
    frames = []
    for i in range(600):
        sid = 1 + 2 * i
        frames += [HeadersFrame(sid, c.block([(":method", "POST")] + GET[1:]), flags=["END_HEADERS"]),
                   RstStreamFrame(sid, error_code=CANCEL)]
    c.send(*frames)


CONNECTION_ERRORS = [
    (c_first_frame_not_settings, PROTOCOL_ERROR),
    (c_oversized_frame, FRAME_SIZE_ERROR),
    (c_data_on_idle_stream, PROTOCOL_ERROR),
    (c_connection_window_overflow, FLOW_CONTROL_ERROR),
    (c_headers_interrupted_by_ping, PROTOCOL_ERROR),
    (c_headers_interrupted_by_another_stream, PROTOCOL_ERROR),
    (c_continuation_of_another_stream, PROTOCOL_ERROR),
    (c_continuation_without_headers, PROTOCOL_ERROR),
    (c_enable_push_2, PROTOCOL_ERROR),
    (c_initial_window_past_the_largest, FLOW_CONTROL_ERROR),
    (c_frame_size_below_the_least, PROTOCOL_ERROR),
    (c_settings_of_five_bytes, FRAME_SIZE_ERROR),
    (c_settings_ack_with_payload, FRAME_SIZE_ERROR),
    (c_push_promise, PROTOCOL_ERROR),
    (c_even_stream, PROTOCOL_ERROR),
    (c_stream_ids_going_back, STREAM_CLOSED),
    (c_rst_on_idle_stream, PROTOCOL_ERROR),
    (c_bad_header_block, COMPRESSION_ERROR),
    (c_ping_of_seven_bytes, FRAME_SIZE_ERROR),
    (c_window_update_of_zero, PROTOCOL_ERROR),
    (c_padding_past_the_frame, PROTOCOL_ERROR),
    (c_rst_flood, ENHANCE_YOUR_CALM),
]


@pytest.fixture(scope="module")
def h2_server(tmp_path_factory):
    """One server for the whole table (starting one per case costs more
    than the cases)."""
    root = tmp_path_factory.mktemp("h2site")
    (root / "hello.txt").write_text("hello, world\n")
    s = Server(root, "--workers", "1")
    yield s
    if s.proc.poll() is None:
        s.proc.kill()
        s.proc.communicate()


@pytest.mark.parametrize("make, code", CONNECTION_ERRORS, ids=[m.__name__[2:] for m, _ in CONNECTION_ERRORS])
def test_connection_errors_end_with_goaway_of_their_code(h2_server, make, code):
    c = Client(h2_server.port)
    c.port = h2_server.port
    try:
        make(c)
    except (BrokenPipeError, ConnectionResetError):
        pass
    g = c.goaway()
    assert g is not None, make.__name__
    assert g.error_code == code, (make.__name__, g.error_code)
    c.close()
    # The server is unharmed.
    c = Client(h2_server.port)
    assert c.served(1)
    c.close()


def post(c, sid, extra=(), end_headers=True):
    fields = [(":method", "POST"), (":path", "/hello.txt"), (":scheme", "http"), (":authority", "x")]
    return HeadersFrame(sid, c.block(fields + list(extra)), flags=["END_HEADERS"] if end_headers else [])


# Frames that reset only their stream, and the RST_STREAM code each must get.
def s_data_after_end_stream(c):
    c.send(HeadersFrame(1, c.block(GET), flags=["END_STREAM", "END_HEADERS"]))
    c.until(lambda f: isinstance(f, DataFrame) and "END_STREAM" in f.flags)
    c.send(DataFrame(1, b"late", flags=["END_STREAM"]))
    return 1


def s_stream_window_overflow(c):
    c.send(post(c, 1), WindowUpdateFrame(1, 0x7fffffff))
    return 1


def s_stream_window_update_of_zero(c):
    c.send(post(c, 1), raw(0x8, 0, 1, b"\0\0\0\0"))
    return 1


def s_content_length_past_the_body(c):
    c.send(post(c, 1, [("content-length", "10")]), DataFrame(1, b"abc", flags=["END_STREAM"]))
    return 1


def s_body_past_the_content_length(c):
    c.send(post(c, 1, [("content-length", "2")]), DataFrame(1, b"abc", flags=["END_STREAM"]))
    return 1


def s_upper_case_field_name(c):
    c.send(HeadersFrame(1, c.block(GET + [("X-Up", "1")]), flags=["END_STREAM", "END_HEADERS"]))
    return 1


def s_connection_header(c):
    c.send(HeadersFrame(1, c.block(GET + [("connection", "close")]), flags=["END_STREAM", "END_HEADERS"]))
    return 1


def s_no_path(c):
    c.send(HeadersFrame(1, c.block([f for f in GET if f[0] != ":path"]), flags=["END_STREAM", "END_HEADERS"]))
    return 1


def s_pseudo_field_after_a_regular_one(c):
    c.send(HeadersFrame(1, c.block([("accept", "*/*")] + GET), flags=["END_STREAM", "END_HEADERS"]))
    return 1


def s_unknown_pseudo_field(c):
    c.send(HeadersFrame(1, c.block(GET + [(":color", "red")]), flags=["END_STREAM", "END_HEADERS"]))
    return 1


def s_trailers_that_do_not_end_the_stream(c):
    c.send(post(c, 1), DataFrame(1, b"abc"), HeadersFrame(1, c.block([("x-sum", "1")]), flags=["END_HEADERS"]))
    return 1


def s_pseudo_field_in_trailers(c):
    c.send(post(c, 1), HeadersFrame(1, c.block([(":path", "/")]), flags=["END_HEADERS", "END_STREAM"]))
    return 1


def s_stream_depending_on_itself(c):
    c.send(raw(0x2, 0, 3, struct.pack(">IB", 3, 16)))
    return 3


def s_beyond_the_stream_limit(c):
    # All in one write: the first hundred are still open when the last comes.
    c.send(*[HeadersFrame(1 + 2 * i, c.block(GET), flags=["END_STREAM", "END_HEADERS"]) for i in range(101)])
    return 201


STREAM_ERRORS = [
    (s_data_after_end_stream, STREAM_CLOSED),
    (s_stream_window_overflow, FLOW_CONTROL_ERROR),
    (s_stream_window_update_of_zero, PROTOCOL_ERROR),
    (s_content_length_past_the_body, PROTOCOL_ERROR),
    (s_body_past_the_content_length, PROTOCOL_ERROR),
    (s_upper_case_field_name, PROTOCOL_ERROR),
    (s_connection_header, PROTOCOL_ERROR),
    (s_no_path, PROTOCOL_ERROR),
    (s_pseudo_field_after_a_regular_one, PROTOCOL_ERROR),
    (s_unknown_pseudo_field, PROTOCOL_ERROR),
    (s_trailers_that_do_not_end_the_stream, PROTOCOL_ERROR),
    (s_pseudo_field_in_trailers, PROTOCOL_ERROR),
    (s_stream_depending_on_itself, PROTOCOL_ERROR),
    (s_beyond_the_stream_limit, REFUSED_STREAM),
]


@pytest.mark.parametrize("make, code", STREAM_ERRORS, ids=[m.__name__[2:] for m, _ in STREAM_ERRORS])
def test_stream_errors_reset_only_their_stream(h2_server, make, code):
    c = Client(h2_server.port)
    sid = make(c)
    seen, rst = c.until(lambda f: isinstance(f, (RstStreamFrame, GoAwayFrame)) and f.stream_id in (sid, 0))
    assert isinstance(rst, RstStreamFrame), (make.__name__, rst)
    assert rst.error_code == code, (make.__name__, rst.error_code)
    assert c.served(1001)  # the connection goes on
    c.close()


def test_padded_frames_and_trailers_are_taken(h2_server):
    """Padding of every size that fits, priority fields, a body split over
    many frames and trailers: the request is answered, nothing is reset."""
    c = Client(h2_server.port)
    block = c.block([(":method", "POST"), (":path", "/hello.txt"), (":scheme", "http"), (":authority", "x"),
                     ("content-length", "6")])
    c.send(raw(0x1, 0x4 | 0x8 | 0x20, 1, bytes([7]) + struct.pack(">IB", 0, 16) + block + b"\0" * 7))
    c.send(raw(0x0, 0x8, 1, bytes([0]) + b"ab"), raw(0x0, 0x8, 1, bytes([200]) + b"cd" + b"\0" * 200),
           raw(0x0, 0x8, 1, bytes([3]) + b"\0" * 3), DataFrame(1, b"ef"))
    c.send(HeadersFrame(1, c.block([("x-checksum", "abc")]), flags=["END_HEADERS", "END_STREAM"]))
    seen, head = c.until(lambda f: isinstance(f, (HeadersFrame, RstStreamFrame, GoAwayFrame)) and f.stream_id in (1, 0))
    assert isinstance(head, HeadersFrame), head
    assert head.fields[":status"].isdigit() and not any(isinstance(f, RstStreamFrame) for f in seen)
    assert c.served(3)
    c.close()


def test_pings_are_answered_with_their_data(h2_server):
    c = Client(h2_server.port)
    c.send(PingFrame(0, b"abcdefgh"))
    seen, ack = c.until(lambda f: isinstance(f, PingFrame) and "ACK" in f.flags)
    assert ack is not None and ack.opaque_data == b"abcdefgh"
    assert c.served(1)
    c.close()
