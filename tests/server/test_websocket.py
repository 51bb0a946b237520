"""WebSocket sessions end to end: Python's websockets and Node's ws clients
against the echo app, the upgrade refusals, close codes as they reach the
client, the stop notice, many sessions at once, and the protocol cases as
raw frames (fragments, control frames between them, bad UTF-8, unmasked
and oversized frames)."""
import asyncio
import json
import os
import signal
import socket
import ssl
import struct
import subprocess
import time
import urllib.parse

import pytest
import requests
import websockets

import cuts
import wsframes as wf
from test_app import serve  # noqa: F401 (the fixture)
from tls_certs import CertAuthority

HERE = os.path.dirname(os.path.abspath(__file__))
APP = os.path.join(HERE, "apps", "ws_echo.py")
NODE_CLIENT = os.path.join(HERE, "node", "ws_client.js")


@pytest.fixture
def server(serve):  # noqa: F811
    return lambda *args: serve(APP, *args)


def url(s, path):
    return f"ws://127.0.0.1:{s.port}{path}"


def listen(s, topic, after=0, timeout=10, seq=False):
    r = s.get(f"/listen?topic={topic}&after={after}&timeout={timeout}")
    assert r.status_code == 200, r.text
    return (r.json()["seq"], r.json()["messages"]) if seq else r.json()["messages"]


def run(coro):
    return asyncio.run(coro)


def test_echo_text_binary_and_the_request_fields(server):
    s = server("--workers", "2")

    async def go():
        async with websockets.connect(url(s, "/echo")) as ws:
            for m in ["hello", "", "é" * 1000, b"\x00\xffbin", b"", bytes(range(256)) * 300]:
                await ws.send(m)
                got = await ws.recv()
                assert got == m and type(got) is type(m)
        async with websockets.connect(url(s, "/request?a=1&b=2"), extra_headers={"x-probe": "yes"}) as ws:
            assert await ws.recv() == "WEBSOCKET /request a=1&b=2 int"
            assert await ws.recv() == "yes"

    run(go())
    # Without the upgrade headers the same path is the plain GET route.
    assert s.get("/echo").text == "a plain GET"
    assert s.stop() == 0
    assert "101 GET /echo" in s.out


def test_an_upgrade_waits_for_a_slow_startup_hook(server, monkeypatch):
    monkeypatch.setenv("WS_ECHO_START_DELAY", "1.5")
    s = server("--workers", "1")
    # A plain request starts the hook, which then awaits in its own step;
    # the upgrade that comes meanwhile waits for it too.
    first = socket.create_connection(("127.0.0.1", s.port))
    first.sendall(b"GET /args HTTP/1.1\r\nhost: x\r\n\r\n")
    time.sleep(0.2)

    async def go():
        t0 = time.monotonic()
        async with websockets.connect(url(s, "/echo"), open_timeout=10) as ws:
            opened = time.monotonic() - t0
            await ws.send("after the hook")
            assert await ws.recv() == "after the hook"
        return opened

    assert run(go()) >= 0.8  # the 101 came once the hook had settled
    first.settimeout(10)
    assert first.recv(100).startswith(b"HTTP/1.1 ")
    first.close()


def test_node_ws_client(server):
    s = server()
    out = subprocess.run(["node", NODE_CLIENT, url(s, "/echo"), url(s, "/close/4000?reason=bye")],
                         capture_output=True, text=True, timeout=30)
    assert out.returncode == 0, out.stderr
    got = json.loads(out.stdout)
    assert got["text"] == "hi from node"
    assert got["binary"] == [0, 1, 2, 255]
    assert got["close"] == [4000, "bye"]


@pytest.mark.parametrize("sent,code", [
    (4000, 4000), (3000, 3000), (1001, 1001), (1011, 1011), (1014, 1014),
    # Codes no peer may send: 1000 instead.
    (999, 1000), (1004, 1000), (1005, 1000), (1006, 1000), (1015, 1000), (2999, 1000), (5000, 1000),
    # The low 16 bits: 70000 is 4464.
    (70000, 4464),
])
def test_close_codes_as_the_client_sees_them(server, sent, code):
    s = server("--workers", "1")
    c = wf.upgrade(s.port, f"/close/{sent}?reason=bye")
    seen, payload = wf.read_until_close(c)
    assert seen == [] and wf.close_code(payload) == code and payload[2:] == b"bye"


def test_a_long_reason_is_cut_at_a_character(server):
    s = server("--workers", "1")
    cases = [("é" * 62, "é" * 61), ("a" * 200, "a" * 123), ("a" + "€" * 41, "a" + "€" * 40), ("ok", "ok")]
    for reason, want in cases:
        c = wf.upgrade(s.port, "/close/4001?reason=" + urllib.parse.quote(reason))
        _, payload = wf.read_until_close(c)
        assert wf.close_code(payload) == 4001
        assert payload[2:].decode("utf-8") == want and len(payload) - 2 <= 123


def test_a_message_over_the_body_limit_ends_the_session(server):
    s = server("--body-limit", "1000")

    async def go():
        async with websockets.connect(url(s, "/count")) as ws:
            await ws.send("x" * 1000)
            await ws.send(b"y" * 10)
            await ws.send("z" * 1001)
            with pytest.raises(websockets.ConnectionClosed) as e:
                await ws.recv()
            assert e.value.code == 1009

    run(go())
    # The handler's recv gave None after the two messages within the limit.
    assert listen(s, "count") == ["2"]


def test_the_upgrade_refusals(server):
    s = server("--workers", "1")
    base = {"Connection": "Upgrade", "Upgrade": "websocket", "Sec-WebSocket-Version": "13",
            "Sec-WebSocket-Key": "dGhlIHNhbXBsZSBub25jZQ=="}
    cases = [
        ({"Sec-WebSocket-Key": None}, 400, "`Sec-WebSocket-Key` header missing"),
        ({"Sec-WebSocket-Version": "8"}, 400, "`Sec-WebSocket-Version` header did not include '13'"),
        ({"Sec-WebSocket-Version": None}, 400, "`Sec-WebSocket-Version` header did not include '13'"),
        ({"Connection": "keep-alive"}, 400, "Connection header did not include 'upgrade'"),
    ]
    for change, status, body in cases:
        headers = dict(base)
        for k, v in change.items():
            if v is None:
                headers.pop(k)
            else:
                headers[k] = v
        r = requests.get(s.base + "/echo", headers=headers, timeout=10)
        assert (r.status_code, r.text) == (status, body), change
        assert r.headers["content-type"] == "text/plain; charset=utf-8"
    # A case-blind substring test; offered sub-protocols are not taken up.
    c, head = wf.upgrade_with_head(s.port, "/echo", {"Sec-WebSocket-Protocol": "chat"})
    assert "sec-websocket-protocol" not in head
    c.close()
    assert s.stop() == 0
    assert s.out.count("400 GET /echo") == len(cases)


def test_the_ids_no_session_has(server):
    s = server("--workers", "1")
    assert s.get("/unknown").json() == {"recv": None, "send": "the WebSocket is closed", "close": None}


def test_argument_errors(server):
    s = server("--workers", "1")
    assert s.get("/args").json() == [
        "recv() missing required argument (pos 1)",
        "send() missing required argument (pos 1)",
        "send() missing required argument (pos 2)",
        "send(sock): sock is an int",
        "send(sock): sock is an int",
        "send(sock, data): data is str or bytes",
        "send(sock, data): data is str or bytes",
        "recv(sock): sock is an int",
        "recv(sock): sock is an int",
        "close() missing required argument (pos 1)",
        "close(sock): sock is an int",
        None,
        "_ws._pending is missing",
    ]


@pytest.mark.parametrize("kind,code,reason", [
    ("none", 1000, b""), ("str-code", 1000, b"x"), ("int-reason", 4000, b""), ("bool-code", 1000, b"t"),
])
def test_close_with_odd_arguments(server, kind, code, reason):
    s = server("--workers", "1")
    c = wf.upgrade(s.port, "/close-odd/" + kind)
    _, payload = wf.read_until_close(c)
    # True is code 1, which no peer may send: 1000.
    assert (wf.close_code(payload), payload[2:]) == (code, reason)


def test_a_handler_that_raises_is_reported_and_the_client_closed(server):
    s = server("--workers", "1")
    c = wf.upgrade(s.port, "/raise", {"x-request-id": "ws-raise-1"})
    seen, payload = wf.read_until_close(c)
    assert seen == [] and wf.close_code(payload) == 1011
    s.stop()
    line = [ln for ln in s.err.splitlines() if ln.startswith("tessaran-server: websocket ")]
    assert len(line) == 1, s.err
    assert line[0].startswith("tessaran-server: websocket GET /raise ws-raise-1: ")
    assert "ValueError: the handler gave up" in s.err


def test_stop_closes_every_session_with_1001_within_the_grace(server):
    s = server("--workers", "2", "--grace", "5s")

    async def go():
        conns = [await websockets.connect(url(s, "/echo")) for _ in range(6)]
        for i, ws in enumerate(conns):
            await ws.send(str(i))
            assert await ws.recv() == str(i)
        t = time.monotonic()
        s.proc.send_signal(signal.SIGINT)
        for ws in conns:
            with pytest.raises(websockets.ConnectionClosed) as e:
                await ws.recv()
            assert (e.value.code, e.value.reason) == (1001, "the server is restarting")
        return t

    t = run(go())
    out, err = s.proc.communicate(timeout=10)
    assert s.proc.returncode == 0
    assert time.monotonic() - t < 5, "stopped by the grace timer, not by the sessions' end"
    assert "grace period ran out" not in err.decode()
    assert "tessaran-server: stopped" in out.decode()


def test_stop_does_not_wait_on_silent_clients_or_stubborn_handlers(server):
    # One client answers the close, one never does; both handlers ignore
    # the end of their connections. The worker ends once the silent client's
    # close exchange has run out, well inside the grace.
    s = server("--workers", "1", "--grace", "9s")
    answers, silent = wf.upgrade(s.port, "/stubborn"), wf.upgrade(s.port, "/stubborn")
    listen(s, "stubborn")
    t = time.monotonic()
    s.proc.send_signal(signal.SIGINT)
    for c in (answers, silent):
        _, payload = wf.read_until_close(c)
        assert (wf.close_code(payload), payload[2:]) == (1001, b"the server is restarting")
    answers.sendall(wf.frame(wf.CLOSE, payload[:2]))
    out, err = s.proc.communicate(timeout=20)
    took = time.monotonic() - t
    assert s.proc.returncode == 0 and "tessaran-server: stopped" in out.decode()
    assert 3 < took < 8, took
    assert "grace period ran out" not in err.decode()


def test_a_thousand_sessions_on_two_workers(server):
    s = server("--workers", "2", "--log", "none")

    async def go():
        conns = await asyncio.gather(*[websockets.connect(url(s, "/echo"), open_timeout=30) for _ in range(1000)])
        await asyncio.gather(*[ws.send(f"m{i}") for i, ws in enumerate(conns)])
        got = await asyncio.gather(*[ws.recv() for ws in conns])
        assert got == [f"m{i}" for i in range(1000)]
        await asyncio.gather(*[ws.close() for ws in conns])
        return [ws.close_code for ws in conns]

    codes = run(go())
    assert set(codes) == {1000}
    assert s.get("/echo").status_code == 200


def test_sessions_over_tls(server, tmp_path):
    ca = CertAuthority(tmp_path)
    cert, key = ca.leaf("leaf", "ec")
    s = server("--workers", "1", "--tls-cert", cert, "--tls-key", key)
    ctx = ssl.create_default_context(cafile=ca.root)

    async def go():
        async with websockets.connect(f"wss://localhost:{s.port}/echo", ssl=ctx) as ws:
            for m in ["over tls", b"\x01" * 70000]:
                await ws.send(m)
                assert await ws.recv() == m
        async with websockets.connect(f"wss://localhost:{s.port}/close/4000?reason=bye", ssl=ctx) as ws:
            with pytest.raises(websockets.ConnectionClosed) as e:
                await ws.recv()
            assert (e.value.code, e.value.reason) == (4000, "bye")

    run(go())


# --- the protocol, frame by frame -----------------------------------------

def test_fragments_and_control_frames_between_them(server):
    s = server("--workers", "1")
    c = wf.upgrade(s.port, "/echo")
    c.sendall(wf.frame(wf.TEXT, "Hel", fin=False) + wf.frame(wf.PING, "p1") +
              wf.frame(wf.CONT, "lo ", fin=False) + wf.frame(wf.PONG, "unasked") +
              wf.frame(wf.CONT, "wörld"))
    assert wf.read_frame(c) == (True, wf.PONG, b"p1")
    assert wf.read_frame(c) == (True, wf.TEXT, "Hello wörld".encode())
    # A binary message in three pieces, the first empty.
    c.sendall(wf.frame(wf.BINARY, b"", fin=False) + wf.frame(wf.CONT, b"\x00\x01", fin=False) +
              wf.frame(wf.CONT, b"\x02"))
    assert wf.read_frame(c) == (True, wf.BINARY, b"\x00\x01\x02")
    # UTF-8 split across fragments is whole again in the message.
    e = "é".encode()
    c.sendall(wf.frame(wf.TEXT, e[:1], fin=False) + wf.frame(wf.CONT, e[1:]))
    assert wf.read_frame(c) == (True, wf.TEXT, e)
    # The client's close is answered with its code.
    c.sendall(wf.frame(wf.CLOSE, struct.pack("!H", 1000) + b"done"))
    seen, payload = wf.read_until_close(c)
    assert seen == [] and wf.close_code(payload) == 1000
    assert c.recv(10) == b""


@pytest.mark.parametrize("frames,code", [
    # Text that is not UTF-8, whole or in the last fragment.
    ([wf.frame(wf.TEXT, b"\xff\xfe")], 1007),
    ([wf.frame(wf.TEXT, b"ok", fin=False), wf.frame(wf.CONT, b"\xc3")], 1007),
    # An unmasked client frame.
    ([wf.frame(wf.TEXT, "hi", mask=False)], 1002),
    # A control frame over 125 bytes, and a fragmented one.
    ([wf.frame(wf.PING, b"x" * 126)], 1002),
    ([wf.frame(wf.PING, b"x", fin=False)], 1002),
    # A continuation with nothing to continue, and a new message inside one.
    ([wf.frame(wf.CONT, b"x")], 1002),
    ([wf.frame(wf.TEXT, b"a", fin=False), wf.frame(wf.TEXT, b"b")], 1002),
    # Reserved bits and opcodes.
    ([wf.frame(wf.TEXT, b"a", rsv=4)], 1002),
    ([wf.frame(3, b"a")], 1002),
    # A close whose reason is not UTF-8 is inconsistent data; one whose code
    # may not be sent stays a protocol error.
    ([wf.frame(wf.CLOSE, b"\x03\xe8" + b"\xc0\xae")], 1007),
    ([wf.frame(wf.CLOSE, b"\x03\xe8ok" + b"\xff")], 1007),
    ([wf.frame(wf.CLOSE, b"\x03\xedok")], 1002),
    ([wf.frame(wf.CLOSE, b"\x03")], 1002),
])
def test_protocol_violations_close_with_their_code(server, frames, code):
    s = server("--workers", "1")
    c = wf.upgrade(s.port, "/count")
    c.sendall(wf.frame(wf.TEXT, "before") + b"".join(frames))
    seen, payload = wf.read_until_close(c)
    assert wf.close_code(payload) == code
    c.close()
    # The handler got the message before the violation, then None.
    assert listen(s, "count") == ["1"]


def test_frames_sent_with_the_upgrade_request_are_read(server):
    s = server("--workers", "1")
    c = socket.create_connection(("127.0.0.1", s.port), timeout=10)
    key = b"dGhlIHNhbXBsZSBub25jZQ=="
    c.sendall(b"GET /echo HTTP/1.1\r\nHost: x\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
              b"Sec-WebSocket-Key: " + key + b"\r\nSec-WebSocket-Version: 13\r\n\r\n" +
              wf.frame(wf.TEXT, "early") + wf.frame(wf.BINARY, b"bird"))
    head = b""
    while b"\r\n\r\n" not in head:
        head += c.recv(1)
    assert head.startswith(b"HTTP/1.1 101 ") and wf.accept_of(key).encode() in head
    assert wf.read_frame(c) == (True, wf.TEXT, b"early")
    assert wf.read_frame(c) == (True, wf.BINARY, b"bird")


@pytest.mark.parametrize("how,messages", [
    # Each piece drains the socket; the next must still wake the reader.
    ("bytewise", ["ab", "c" * 130]),
    ("pairs", ["x" * 40, "y"]),
    # A message larger than one read, in pieces of changing sizes.
    ("odd", [b"\x00\xff" * 40000, "tail"]),
    # Many frames in one write: one read holds several, the rest wait in Beast's buffer.
    ("burst", [f"m{i}" for i in range(300)] + [b"z" * 70000]),
])
def test_messages_in_pieces_and_bursts_all_come_back(server, how, messages):
    s = server("--workers", "1")
    c = wf.upgrade(s.port, "/echo")
    frames = b"".join(wf.frame(wf.TEXT if isinstance(m, str) else wf.BINARY, m) for m in messages)
    pieces = cuts.cut(frames, how)
    pause = min(0.005, 2.0 / len(pieces))
    for p in pieces:
        c.sendall(p)
        if len(pieces) > 1:
            time.sleep(pause)
    for m in messages:
        want = (wf.TEXT, m.encode()) if isinstance(m, str) else (wf.BINARY, m)
        assert wf.read_frame(c)[1:] == want
    # Nothing comes while the client is quiet, and a message after a quiet
    # spell, when the server has long found the socket empty, is still read.
    time.sleep(0.3)
    c.sendall(wf.frame(wf.TEXT, "after a pause"))
    assert wf.read_frame(c) == (True, wf.TEXT, b"after a pause")
    c.close()


def test_a_message_and_the_end_of_the_stream_together_end_the_session(server):
    # The last frame and the client's end come at once, and are often seen
    # by one poll: the read after the frame must still meet the end (and
    # the server close its side), not wait for the next ping.
    s = server("--workers", "1")
    for i in range(40):
        c = wf.upgrade(s.port, "/echo")
        c.sendall(wf.frame(wf.TEXT, f"last {i}"))
        c.shutdown(socket.SHUT_WR)
        c.settimeout(3)
        try:
            while c.recv(65536):
                pass
        except ConnectionResetError:
            pass
        c.close()
    # The worker serves on.
    c = wf.upgrade(s.port, "/echo")
    c.sendall(wf.frame(wf.TEXT, "still here"))
    assert wf.read_frame(c) == (True, wf.TEXT, b"still here")
    c.close()


# --- clients that do not play along ------------------------------------------

def test_a_client_that_never_reads_is_dropped_and_memory_stays_bounded(server):
    s = server("--workers", "1", "--body-timeout", "1s")
    before = rss_kib(s.proc.pid)
    c = wf.upgrade(s.port, "/flood")
    c.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
    messages = listen(s, "flood", timeout=15)
    assert len(messages) == 1 and messages[0].endswith(" the WebSocket is closed"), messages
    sent = int(messages[0].split()[0])
    # The queue holds 64 messages of 64 KB; what went in before the stall is
    # what the socket buffers and the queue took, not an endless stream.
    assert 0 < sent < 400, sent
    assert rss_kib(s.proc.pid) - before < 64 * 1024
    c.close()


def test_a_client_that_never_answers_the_close_is_let_go(server):
    s = server("--workers", "1")
    c = wf.upgrade(s.port, "/close/4000")
    _, payload = wf.read_until_close(c)
    assert wf.close_code(payload) == 4000
    t = time.monotonic()
    c.settimeout(15)
    assert c.recv(10) == b""  # closed by the server without our close frame
    took = time.monotonic() - t
    assert 3 < took < 10, took


def test_a_handler_that_outlives_its_connection_is_cancelled(server):
    s = server("--workers", "1")
    c = wf.upgrade(s.port, "/stubborn")
    n, got = listen(s, "stubborn", seq=True)
    assert got == ["started"]
    c.sendall(wf.frame(wf.CLOSE, struct.pack("!H", 1000)))
    wf.read_until_close(c)
    c.close()
    t = time.monotonic()
    assert listen(s, "stubborn", after=n, timeout=20) == ["cancelled"]
    assert 8 < time.monotonic() - t < 15
    assert s.stop() == 0


def rss_kib(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    raise AssertionError("no VmRSS")
