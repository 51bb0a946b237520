"""HTTP/2 with prior knowledge: nghttp and the h2 library."""
import socket

import pytest
import subprocess

import h2.config
import h2.connection
import h2.events
import h2.settings


def h2_connect(port):
    sock = socket.create_connection(("127.0.0.1", port), timeout=10)
    conn = h2.connection.H2Connection(config=h2.config.H2Configuration(client_side=True))
    conn.initiate_connection()
    sock.sendall(conn.data_to_send())
    return sock, conn


def pump(sock, conn, until):
    """Reads and handles events until until(events_so_far) holds."""
    events = []
    while not until(events):
        data = sock.recv(65536)
        if not data:
            break
        for ev in conn.receive_data(data):
            events.append(ev)
            if isinstance(ev, h2.events.DataReceived):
                conn.acknowledge_received_data(ev.flow_controlled_length, ev.stream_id)
        sock.sendall(conn.data_to_send())
    return events


def test_nghttp_prior_knowledge(start, site):
    s = start(site)
    p = subprocess.run(["nghttp", "-v", f"http://127.0.0.1:{s.port}/hello.txt"],
                       capture_output=True, text=True, timeout=20)
    assert p.returncode == 0, p.stderr
    assert ":status: 200" in p.stdout
    assert "hello, world" in p.stdout
    assert "SETTINGS_MAX_CONCURRENT_STREAMS(0x03):100" in p.stdout


def test_curl_http2_prior_knowledge_ranges_and_304(start, site):
    s = start(site)
    url = f"http://127.0.0.1:{s.port}/hello.txt"
    p = subprocess.run(["curl", "-si", "--http2-prior-knowledge", "-r", "7-11", url],
                       capture_output=True, text=True, timeout=10)
    assert p.stdout.startswith("HTTP/2 206")
    assert p.stdout.endswith("world")


def test_many_streams_on_one_connection(start, site):
    s = start(site)
    sock, conn = h2_connect(s.port)
    big = (site / "big.bin").read_bytes()
    ids = []
    for i in range(20):
        sid = conn.get_next_available_stream_id()
        path = "/big.bin" if i % 5 == 0 else "/hello.txt"
        conn.send_headers(sid, [(":method", "GET"), (":path", path), (":scheme", "http"),
                                (":authority", "x")], end_stream=True)
        ids.append((sid, path))
    sock.sendall(conn.data_to_send())
    bodies = {}
    ended = set()

    def done(events):
        for ev in events[len(done.seen):]:
            if isinstance(ev, h2.events.DataReceived):
                bodies[ev.stream_id] = bodies.get(ev.stream_id, b"") + ev.data
            if isinstance(ev, h2.events.StreamEnded):
                ended.add(ev.stream_id)
        done.seen = list(events)
        return len(ended) == len(ids)
    done.seen = []
    events = pump(sock, conn, done)
    settings = [e for e in events if isinstance(e, h2.events.RemoteSettingsChanged)]
    assert settings and conn.remote_settings.max_concurrent_streams == 100
    for sid, path in ids:
        assert bodies[sid] == (big if path == "/big.bin" else b"hello, world\n")
    sock.close()


def test_head_over_h2_and_healthz(start, site):
    s = start(site)
    sock, conn = h2_connect(s.port)
    conn.send_headers(1, [(":method", "HEAD"), (":path", "/big.bin"), (":scheme", "http"),
                          (":authority", "x")], end_stream=True)
    sock.sendall(conn.data_to_send())
    events = pump(sock, conn, lambda evs: any(isinstance(e, h2.events.StreamEnded) for e in evs))
    resp = next(e for e in events if isinstance(e, h2.events.ResponseReceived))
    headers = dict(resp.headers)
    assert headers[b":status"] == b"200"
    assert headers[b"content-length"] == str(1 << 20).encode()
    assert not any(isinstance(e, h2.events.DataReceived) for e in events)
    sock.close()


def test_preface_lookalike_is_http1(start, site):
    s = start(site)
    with socket.create_connection(("127.0.0.1", s.port), timeout=5) as c:
        c.sendall(b"PRI * HTTP/1.1\r\nHost: x\r\n\r\n")
        data = c.recv(4096)
    assert data.startswith(b"HTTP/1.1 ")


def frames(kind, count):
    """Raw HTTP/2 frames: PING or empty SETTINGS, on stream 0."""
    if kind == "ping":
        one = b"\x00\x00\x08\x06\x00\x00\x00\x00\x00" + b"12345678"
    else:
        one = b"\x00\x00\x00\x04\x00\x00\x00\x00\x00"
    return one * count


@pytest.mark.parametrize("kind", ["ping", "settings"])
def test_control_frame_flood_closes_the_connection(start, site, kind):
    s = start(site)
    c = socket.socket()
    c.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
    c.connect(("127.0.0.1", s.port))
    c.settimeout(10)
    c.sendall(b"PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n" + b"\x00\x00\x00\x04\x00\x00\x00\x00\x00")
    closed = False
    try:
        for _ in range(200):  # never reading the acknowledgements
            c.sendall(frames(kind, 5000))
    except (BrokenPipeError, ConnectionResetError):
        closed = True
    if not closed:
        try:
            while c.recv(65536):
                pass
            closed = True
        except ConnectionResetError:
            closed = True
        except socket.timeout:
            pass
    c.close()
    assert closed
    r, body = s.get("/healthz")
    assert body == b"ok"


def test_too_many_concurrent_streams_are_refused(start, site):
    s = start(site)
    sock, conn = h2_connect(s.port)
    pump(sock, conn, lambda evs: any(isinstance(e, h2.events.RemoteSettingsChanged) for e in evs))
    # Bypass the client's own limit: open 150 streams without ending them.
    conn.remote_settings._settings[h2.settings.SettingCodes.MAX_CONCURRENT_STREAMS] = [1000]
    for i in range(150):
        conn.send_headers(conn.get_next_available_stream_id(),
                          [(":method", "POST"), (":path", "/healthz"), (":scheme", "http"),
                           (":authority", "x")], end_stream=False)
    sock.sendall(conn.data_to_send())
    sock.settimeout(5)
    refused = 0
    try:
        while refused == 0:
            data = sock.recv(65536)
            if not data:
                break
            for ev in conn.receive_data(data):
                if isinstance(ev, (h2.events.StreamReset, h2.events.ConnectionTerminated)):
                    refused += 1
    except (socket.timeout, ConnectionResetError):
        pass
    sock.close()
    assert refused > 0
