"""Graceful drain on SIGINT/SIGTERM, the second signal and the grace period."""
import os
import signal
import socket
import time

import pytest

SIZE = 24 << 20


@pytest.fixture
def bigsite(site):
    (site / "huge.bin").write_bytes(os.urandom(SIZE))
    return site


def start_download(port):
    c = socket.socket()
    c.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 16384)
    c.connect(("127.0.0.1", port))
    c.sendall(b"GET /huge.bin HTTP/1.1\r\nHost: x\r\n\r\n")
    head = b""
    while b"\r\n\r\n" not in head:
        head += c.recv(4096)
    head, _, body = head.partition(b"\r\n\r\n")
    return c, head, body


# SIGHUP drains like the console signals.
@pytest.mark.parametrize("sig", [signal.SIGINT, signal.SIGTERM, signal.SIGHUP], ids=lambda s: s.name)
def test_in_flight_request_finishes_and_new_connections_are_refused(start, bigsite, sig):
    s = start(bigsite, "--workers", "2", "--grace", "60s")
    c, head, body = start_download(s.port)
    assert head.startswith(b"HTTP/1.1 200")
    t0 = time.time()
    s.signal(sig)
    time.sleep(1.5)  # past the 1 s in which idle keep-alive stays usable
    with pytest.raises(ConnectionRefusedError):
        socket.create_connection(("127.0.0.1", s.port), timeout=2)
    assert s.proc.poll() is None  # still serving the download
    c.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 1 << 20)  # the rest comes faster
    while len(body) < SIZE:
        chunk = c.recv(1 << 20)
        assert chunk, "download cut short"
        body += chunk
    assert body == (bigsite / "huge.bin").read_bytes()
    assert c.recv(10) == b""  # closed after the exchange instead of kept alive
    status, out, err = s.finish()
    assert status == 0
    assert out.splitlines()[-1] == "tessaran-server: stopped"
    assert "tessaran-server: draining (up to 60.0s for what is in flight)" in err
    assert time.time() - t0 < 55


def test_idle_server_stops_at_once(start, site):
    s = start(site, "--workers", "4", "--grace", "2min")
    keep = socket.create_connection(("127.0.0.1", s.port))
    keep.sendall(b"GET /healthz HTTP/1.1\r\nHost: x\r\n\r\n")
    keep.recv(4096)
    t0 = time.time()
    s.signal(signal.SIGTERM)
    status, out, err = s.finish()
    assert status == 0 and out.endswith("tessaran-server: stopped\n")
    assert "up to 120.0s" in err
    assert time.time() - t0 < 4


@pytest.mark.parametrize("first,second", [(signal.SIGTERM, signal.SIGINT), (signal.SIGHUP, signal.SIGHUP)],
                         ids=lambda s: s.name)
def test_second_signal_stops_now(start, bigsite, first, second):
    s = start(bigsite)
    c, _, _ = start_download(s.port)  # never read: the answer stays in flight
    s.signal(first)
    time.sleep(0.5)
    s.signal(second)
    status, out, err = s.finish(timeout=5)
    assert status == 0
    assert err.splitlines()[-1] == "tessaran-server: a second signal; stopping now"
    assert "tessaran-server: stopped" not in out
    c.close()


def test_grace_period_runs_out(start, bigsite):
    s = start(bigsite, "--grace", "500ms")
    c, _, _ = start_download(s.port)
    t0 = time.time()
    s.signal(signal.SIGINT)
    status, out, err = s.finish(timeout=5)
    assert status == 0
    assert "up to 0.5s" in err
    assert err.splitlines()[-1] == "tessaran-server: the grace period ran out; stopping now"
    assert time.time() - t0 < 3
    c.close()
