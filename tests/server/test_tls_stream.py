"""How a TLS connection ends and how its writes wait, seen from a client
that controls every byte: close notifications both ways, a record or a
request head cut off by the end of the TCP stream, a record that does not
decrypt, a refused renegotiation, and a large answer to a client that
reads it late."""
import hashlib
import os
import socket
import ssl
import struct
import time

import pytest
from OpenSSL import SSL

import cuts
from conftest import SITE
from tls_certs import CertAuthority


@pytest.fixture(scope="module")
def pair(tmp_path_factory):
    return CertAuthority(tmp_path_factory.mktemp("ca")).leaf("ec-leaf", "ec")


def serve(start, pair, site=SITE):
    return start(site, "--tls-cert", pair[0], "--tls-key", pair[1])


class Client:
    """TLS over memory BIOs on a plain socket, so the test sees and cuts
    the raw bytes."""

    def __init__(self, port, tls12=False):
        ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
        ctx.check_hostname = False
        ctx.verify_mode = ssl.CERT_NONE
        if tls12:
            ctx.maximum_version = ssl.TLSVersion.TLSv1_2
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=10)
        self.inc, self.out = ssl.MemoryBIO(), ssl.MemoryBIO()
        self.tls = ctx.wrap_bio(self.inc, self.out)
        self.pump(self.tls.do_handshake)

    def flush(self):
        data = self.out.read()
        if data:
            self.sock.sendall(data)

    def pump(self, op):
        while True:
            try:
                r = op()
                self.flush()
                return r
            except ssl.SSLWantReadError:
                self.flush()
                data = self.sock.recv(65536)
                if data:
                    self.inc.write(data)
                else:
                    self.inc.write_eof()

    def send(self, data):
        self.tls.write(data)
        self.flush()

    def read_answer(self):
        """One answer with a content-length, read whole."""
        got = b""
        while b"\r\n\r\n" not in got:
            got += self.pump(lambda: self.tls.read(65536))
        head, _, body = got.partition(b"\r\n\r\n")
        n = int(head.lower().split(b"content-length: ")[1].split(b"\r\n")[0])
        while len(body) < n:
            body += self.pump(lambda: self.tls.read(65536))
        return head, body

    def read_to_end(self):
        """What arrives, and how the stream ended: "close_notify" or "eof"
        (the TCP stream ended without one)."""
        got = b""
        while True:
            try:
                data = self.pump(lambda: self.tls.read(65536))
            except ssl.SSLZeroReturnError:
                return got, "close_notify"
            except ssl.SSLEOFError:
                return got, "eof"
            if not data:
                return got, "eof" if self.inc.eof else "close_notify"
            got += data

    def raw_to_end(self):
        out = b""
        while True:
            data = self.sock.recv(65536)
            if not data:
                return out
            out += data


def answer_then_close(port):
    c = Client(port)
    c.send(b"GET / HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n")
    data, how = c.read_to_end()
    return data.split(b"\r\n")[0], how


def client_close_notify(port):
    c = Client(port)
    c.send(b"GET / HTTP/1.1\r\nHost: x\r\n\r\n")
    head, _ = c.read_answer()
    c.pump(c.tls.unwrap)  # raises unless the server answers with its own
    return head.split(b"\r\n")[0], "close_notify"


def eof_after_close_notify(port):
    # TLS 1.2, so alerts show in the record headers: the client ends its TCP
    # stream without a notification of its own, and no second one comes.
    c = Client(port, tls12=True)
    c.send(b"GET / HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n")
    _, how = c.read_to_end()
    c.sock.shutdown(socket.SHUT_WR)
    return c.raw_to_end(), how


def truncated_head(port):
    c = Client(port)
    c.send(b"GET / HTTP/1.1\r\nHost: x\r\n")
    c.sock.shutdown(socket.SHUT_WR)
    data, how = c.read_to_end()
    return data.split(b"\r\n")[0], how


def truncated_record(port):
    # TLS 1.2: no tickets after the handshake, alerts in the clear.
    c = Client(port, tls12=True)
    c.sock.sendall(b"\x17\x03\x03\x00\x40" + b"x" * 10)
    c.sock.shutdown(socket.SHUT_WR)
    return c.raw_to_end()[:3], "eof"


def undecryptable_record(port):
    c = Client(port, tls12=True)
    c.sock.sendall(b"\x17\x03\x03\x00\x20" + b"x" * 32)
    return c.raw_to_end()[:3], "eof"


@pytest.mark.parametrize("case, want", [
    (answer_then_close, (b"HTTP/1.1 200 OK", "close_notify")),
    (client_close_notify, (b"HTTP/1.1 200 OK", "close_notify")),
    (eof_after_close_notify, (b"", "close_notify")),
    (truncated_head, (b"HTTP/1.1 400 Bad Request", "close_notify")),
    (truncated_record, (b"", "eof")),  # no alert: the peer is gone
    (undecryptable_record, (b"\x15\x03\x03", "eof")),  # an alert, then the end
], ids=lambda v: getattr(v, "__name__", ""))
def test_connection_ends(start, pair, case, want):
    s = serve(start, pair)
    assert case(s.port) == want
    # The server serves on.
    c = Client(s.port)
    c.send(b"GET / HTTP/1.1\r\nHost: x\r\n\r\n")
    head, body = c.read_answer()
    assert head.startswith(b"HTTP/1.1 200 OK") and body


def test_renegotiation_is_refused(start, pair):
    s = serve(start, pair)
    ctx = SSL.Context(SSL.TLS_CLIENT_METHOD)
    ctx.set_max_proto_version(SSL.TLS1_2_VERSION)
    sock = socket.create_connection(("127.0.0.1", s.port))
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVTIMEO, struct.pack("ll", 10, 0))
    c = SSL.Connection(ctx, sock)
    c.set_connect_state()
    c.do_handshake()
    c.send(b"GET / HTTP/1.1\r\nHost: x\r\n\r\n")
    assert c.recv(65536).startswith(b"HTTP/1.1 200 OK")
    assert c.renegotiate()
    with pytest.raises(SSL.Error, match="no renegotiation"):
        c.do_handshake()
    with pytest.raises((SSL.SysCallError, SSL.ZeroReturnError)):
        c.send(b"GET / HTTP/1.1\r\nHost: x\r\n\r\n")
        c.recv(65536)
    sock.close()


def test_large_answer_to_a_late_reader(start, pair, tmp_path):
    # The answer fills the socket before the client reads: the server's
    # writes wait and go on from where they stopped.
    data = os.urandom(6 * 1024 * 1024)
    (tmp_path / "big.bin").write_bytes(data)
    s = serve(start, pair, tmp_path)
    c = Client(s.port)
    c.sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 16384)
    c.send(b"GET /big.bin HTTP/1.1\r\nHost: x\r\n\r\n" * 2)
    time.sleep(1)
    for _ in range(2):
        head, body = c.read_answer()
        assert head.startswith(b"HTTP/1.1 200 OK")
        assert hashlib.sha256(body).digest() == hashlib.sha256(data).digest()


def read_answers(c, n):
    """n answers with a content-length over the client's TLS; their bodies."""
    def more():
        data = c.pump(lambda: c.tls.read(65536))
        assert data, f"the stream ended after {len(bodies)} of {n} answers"
        return data

    got, bodies = b"", []
    while len(bodies) < n:
        while b"\r\n\r\n" not in got:
            got += more()
        head, _, got = got.partition(b"\r\n\r\n")
        assert head.startswith(b"HTTP/1.1 200 "), head
        length = int(head.lower().split(b"content-length: ")[1].split(b"\r\n")[0])
        while len(got) < length:
            got += more()
        bodies.append(got[:length])
        got = got[length:]
    assert got == b""
    return bodies


@pytest.mark.parametrize("how,count,pad", cuts.KEEP_ALIVE_CASES)
def test_keep_alive_records_in_pieces_and_bursts(start, pair, site, how, count, pad):
    # The encrypted bytes are cut, so records come split across reads, and
    # a burst brings more records than one read of the server's holds.
    s = start(site, "--tls-cert", pair[0], "--tls-key", pair[1], "--workers", "1")
    c = Client(s.port)
    c.send(cuts.requests(1, "/hello.txt"))
    assert read_answers(c, 1) == [b"hello, world\n"]
    c.tls.write(cuts.requests(count, "/hello.txt", pad))
    cuts.send_cut(c.sock, c.out.read(), how)
    assert read_answers(c, count) == [b"hello, world\n"] * count
    time.sleep(0.3)
    c.send(cuts.requests(1, "/data.json"))
    assert read_answers(c, 1) == [b'{"a": 1}']
    c.sock.close()


@pytest.mark.parametrize("wire, want", [
    (b"GET /" + b"a" * 20000 + b" HTTP/1.1\r\nHost: x\r\n\r\n", b"HTTP/1.1 414 URI Too Long"),
    (b"GET / HTTP/1.1\r\nHost: x\r\n" + b"X-Pad: " + b"p" * 20000 + b"\r\n\r\n",
     b"HTTP/1.1 431 Request Header Fields Too Large"),
    (b"GET / HTTP/1.1\r\nHost: x\r\nBad Header\r\n\r\n", b"HTTP/1.1 400 Bad Request"),
    # The head comes in many records, one byte each.
    (b"".join(bytes([c]) for c in b"GET / HTTP/1.1\r\nHost: x\r\n\r\n"), b"HTTP/1.1 200 OK"),
], ids=["long-target", "long-head", "bad-field", "byte-records"])
def test_heads_over_tls_are_judged_as_plain_ones(start, pair, wire, want):
    # The head of a TLS connection is read and parsed outside Beast's read:
    # its limits and refusals must be the ones a plain connection gets.
    s = serve(start, pair)
    c = Client(s.port)
    if want.endswith(b"200 OK"):
        for b in wire:
            c.send(bytes([b]))
        head, body = c.read_answer()
        assert head.startswith(want) and body
        return
    c.send(wire)
    data, _ = c.read_to_end()
    assert data.split(b"\r\n")[0] == want


def test_whole_request_then_close_ends_at_once(start, pair):
    # Nothing more can come from the client: the server's TCP end follows
    # its notification without waiting for the client's (or for its 2 s
    # bound).
    s = serve(start, pair)
    c = Client(s.port)
    c.send(b"GET / HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n")
    data, how = c.read_to_end()
    assert (data.split(b"\r\n")[0], how) == (b"HTTP/1.1 200 OK", "close_notify")
    c.sock.settimeout(1)
    assert c.raw_to_end() == b""


@pytest.mark.parametrize("behind", [
    b"GET / HTTP/1.1\r\nHost: x\r\n\r\n",  # a pipelined request
    b"GET / HTTP/1.1\r\nHo",  # the start of one
], ids=["pipelined", "partial"])
def test_close_with_bytes_behind_keeps_the_answer(start, pair, behind):
    # Bytes behind a closing request lie unread at the close: a reset would
    # destroy an answer the client has not read yet, so the server takes
    # the client's bytes and its notification first, and ends cleanly.
    s = serve(start, pair)
    c = Client(s.port)
    c.send(b"GET / HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n" + behind)
    time.sleep(0.3)  # the server closes before the client reads
    data, how = c.read_to_end()
    assert data.count(b"HTTP/1.1 ") == 1
    assert (data.split(b"\r\n")[0], how) == (b"HTTP/1.1 200 OK", "close_notify")
    assert data.endswith(open(os.path.join(SITE, "index.html"), "rb").read())
    c.pump(c.tls.unwrap)
    assert c.raw_to_end() == b""
