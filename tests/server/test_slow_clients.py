"""Slow or hostile HTTP/1 clients cannot hold the server."""
import socket
import subprocess
import time


def read_all(sock, limit=10):
    sock.settimeout(limit)
    data = b""
    try:
        while True:
            chunk = sock.recv(65536)
            if not chunk:
                return data, True
            data += chunk
    except socket.timeout:
        return data, False
    except ConnectionResetError:
        return data, True


def trickle(port, seconds, step=0.5):
    """Sends a request head a header line at a time; gives (answer, closed, elapsed)."""
    c = socket.create_connection(("127.0.0.1", port), timeout=10)
    t0 = time.time()
    c.sendall(b"GET /hello.txt HTTP/1.1\r\nHost: x\r\n")
    closed = False
    while time.time() - t0 < seconds:
        time.sleep(step)
        try:
            c.sendall(b"X-Slow: yes\r\n")
        except (BrokenPipeError, ConnectionResetError):
            closed = True
            break
    if not closed:
        try:
            c.sendall(b"Connection: close\r\n\r\n")
        except (BrokenPipeError, ConnectionResetError):
            closed = True
    data, _ = read_all(c)
    c.close()
    return data, closed, time.time() - t0


def test_trickled_head_is_dropped_after_the_header_timeout(start, site):
    s = start(site, "--header-timeout", "2s")
    data, closed, elapsed = trickle(s.port, 6)
    assert data == b""  # disconnected without an answer
    assert closed and elapsed < 4.5


def test_same_trickle_is_served_with_a_longer_timeout(start, site):
    s = start(site, "--header-timeout", "10s")
    data, closed, _ = trickle(s.port, 2)
    assert data.startswith(b"HTTP/1.1 200 OK") and data.endswith(b"hello, world\n")


def test_idle_keep_alive_is_closed(start, site):
    s = start(site, "--header-timeout", "1s")
    c = socket.create_connection(("127.0.0.1", s.port))
    c.sendall(b"GET /healthz HTTP/1.1\r\nHost: x\r\n\r\n")
    t0 = time.time()
    data, closed = read_all(c, limit=5)
    assert data.endswith(b"ok") and closed
    assert time.time() - t0 < 3


def test_silent_connection_is_closed(start, site):
    s = start(site, "--header-timeout", "1s")
    c = socket.create_connection(("127.0.0.1", s.port))
    t0 = time.time()
    data, closed = read_all(c, limit=5)
    assert (data, closed) == (b"", True) and time.time() - t0 < 3


def test_oversized_head_is_refused(start, site):
    s = start(site)
    c = socket.create_connection(("127.0.0.1", s.port))
    c.sendall(b"GET / HTTP/1.1\r\nHost: x\r\nX-Big: " + b"a" * 40000 + b"\r\n\r\n")
    data, closed = read_all(c)
    assert data.startswith(b"HTTP/1.1 431 ") and closed


def test_an_overlong_target_is_refused_with_414(start, site):
    s = start(site)
    for size in (20000, 65536, 100000):
        c = socket.create_connection(("127.0.0.1", s.port))
        c.sendall(b"GET /" + b"a" * size + b" HTTP/1.1\r\nHost: x\r\n\r\n")
        data, closed = read_all(c)
        assert data.startswith(b"HTTP/1.1 414 ") and closed, (size, data[:40])


def test_unread_body_closes_the_connection_after_the_answer(start, site):
    s = start(site)
    c = socket.create_connection(("127.0.0.1", s.port))
    c.sendall(b"POST /hello.txt HTTP/1.1\r\nHost: x\r\nContent-Length: 10000000\r\n\r\n" + b"z" * 100000)
    data, closed = read_all(c)
    assert data.startswith(b"HTTP/1.1 405 ")
    assert b"connection: close" in data.lower() and closed
    # A small body is read and the connection stays usable.
    c = socket.create_connection(("127.0.0.1", s.port))
    c.sendall(b"POST /healthz HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\n\r\nhelloGET /healthz HTTP/1.1\r\n"
              b"Host: x\r\nConnection: close\r\n\r\n")
    data, closed = read_all(c)
    assert data.count(b"HTTP/1.1 200 OK") == 2


def test_slowloris_does_not_hold_the_server(start, site):
    s = start(site, "--header-timeout", "2s")
    t0 = time.time()
    p = subprocess.Popen(["slowhttptest", "-c", "60", "-H", "-i", "1", "-r", "60", "-l", "20",
                          "-u", f"http://127.0.0.1:{s.port}/", "-x", "10", "-p", "2"],
                         stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    time.sleep(1.5)
    r, body = s.get("/healthz")
    assert (r.status, body) == (200, b"ok")
    out, _ = p.communicate(timeout=40)
    assert "No open connections left" in out
    assert time.time() - t0 < 12
