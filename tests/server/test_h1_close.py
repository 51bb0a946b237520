"""How a plain HTTP/1 connection ends after an answer that says close: at
once when the client sent nothing behind its request, after a drain of the
client's bytes when it did, and never at the cost of the answer."""
import hashlib
import os
import socket
import time

import pytest

from conftest import read_until_close


def server_sockets(pid):
    """The sockets the server process holds (listeners included)."""
    n = 0
    for fd in os.listdir(f"/proc/{pid}/fd"):
        try:
            if os.readlink(f"/proc/{pid}/fd/{fd}").startswith("socket:"):
                n += 1
        except OSError:
            pass  # closed meanwhile
    return n


def settled_sockets(pid):
    """The count once the start's probe connections are gone."""
    last, since = server_sockets(pid), time.time()
    while time.time() - since < 0.3:
        time.sleep(0.05)
        n = server_sockets(pid)
        if n != last:
            last, since = n, time.time()
    return last


@pytest.mark.parametrize("wire", [
    b"GET /hello.txt HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n",
    b"GET /hello.txt HTTP/1.0\r\n\r\n",
    b"GET /big.bin HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n",  # by sendfile
    b"POST /hello.txt HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\nConnection: close\r\n\r\nhello",
], ids=["close", "http10", "sendfile", "body-read"])
def test_whole_request_then_close_ends_at_once(start, site, wire):
    # The client keeps its end open: the server must not wait for its FIN
    # (up to its 2 s bound) before it lets the socket go.
    s = start(site)
    before = settled_sockets(s.proc.pid)
    c = socket.create_connection(("127.0.0.1", s.port), timeout=10)
    c.sendall(wire)
    data = read_until_close(c)
    status = data.split(b"\r\n")[0].split(b" ")[1]
    assert status in (b"200", b"405")
    if status == b"200":
        head, body = data.split(b"\r\n\r\n", 1)
        assert len(body) == int(head.lower().split(b"content-length: ")[1].split(b"\r\n")[0])
    t0 = time.time()
    while server_sockets(s.proc.pid) > before and time.time() - t0 < 1.5:
        time.sleep(0.02)
    held = time.time() - t0
    assert server_sockets(s.proc.pid) == before and held < 1.0, f"socket held {held:.2f} s after the answer"
    c.close()


def slow_reader(port):
    """A client whose small receive window keeps most of a large answer in
    the server's buffers until it reads."""
    c = socket.socket()
    c.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 32 * 1024)
    c.settimeout(10)
    c.connect(("127.0.0.1", port))
    return c


LATER = b"GET /hello.txt HTTP/1.1\r\nHost: x\r\n\r\n"


@pytest.mark.parametrize("behind, later", [
    (LATER, LATER),  # pipelined requests, one more coming
    (LATER[:20], LATER[20:]),  # the start of one, its rest coming
    (b"POST /hello.txt HTTP/1.1\r\nHost: x\r\nContent-Length: 100000\r\n\r\n" + b"b" * 100000, b""),
], ids=["pipelined", "partial", "large"])
def test_close_with_bytes_behind_keeps_the_answer(start, site, behind, later):
    # Bytes behind the closing request (read or unread) say the client may
    # still be sending: closing over them, or over what comes next, sends a
    # reset that drops the part of the answer still in the server's
    # buffers. The server drains them and ends with a FIN.
    s = start(site)
    c = slow_reader(s.port)
    c.sendall(b"GET /big.bin HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n" + behind)
    time.sleep(0.3)  # the server is done with the answer
    c.sendall(later)
    time.sleep(0.1)
    data = read_until_close(c)
    assert data.count(b"HTTP/1.1 ") == 1
    head, body = data.split(b"\r\n\r\n", 1)
    assert head.startswith(b"HTTP/1.1 200 OK") and body == (site / "big.bin").read_bytes()
    c.close()


def test_large_answer_to_a_slow_reader_arrives_whole(start, site):
    # The answer is in the socket's buffers, not yet with the client, when
    # the server lets the socket go: the kernel must still deliver all of it.
    blob = os.urandom(8 << 20)
    (site / "large.bin").write_bytes(blob)
    s = start(site)
    c = slow_reader(s.port)
    c.sendall(b"GET /large.bin HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n")
    time.sleep(0.5)  # the server fills what the buffers take and waits
    data = b""
    while True:
        chunk = c.recv(256 * 1024)
        if not chunk:
            break
        data += chunk
        time.sleep(0.002)
    head, body = data.split(b"\r\n\r\n", 1)
    assert head.startswith(b"HTTP/1.1 200 OK") and b"connection: close" in head.lower()
    assert hashlib.sha256(body).digest() == hashlib.sha256(blob).digest()
    c.close()
