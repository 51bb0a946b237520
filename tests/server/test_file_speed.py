"""Large file answers on a keep-alive connection leave at once: no answer
waits for the client's delayed ack of the one before (Nagle's algorithm
costs about 40 ms a request), over HTTP/1.1 (where the file goes by
sendfile) and HTTP/2, and what arrives is the file."""
import os
import socket
import statistics
import time

import h2.config
import h2.connection
import h2.events

FILE_SIZE = 100 * 1024
REQUESTS = 20
# A Nagle stall is ~40 ms a request; an answer of 100 KiB over loopback
# takes well under 1 ms, so this leaves room for a loaded machine.
MEDIAN_LIMIT = 0.015


def read_answer(sock, pending):
    """One HTTP/1.1 answer with a content-length; gives (head, body, rest)."""
    while b"\r\n\r\n" not in pending:
        chunk = sock.recv(65536)
        assert chunk, "connection closed before the head"
        pending += chunk
    head, _, rest = pending.partition(b"\r\n\r\n")
    fields = dict(line.split(b": ", 1) for line in head.split(b"\r\n")[1:])
    length = int(fields[b"content-length"])
    while len(rest) < length:
        chunk = sock.recv(65536)
        assert chunk, "connection closed inside the body"
        rest += chunk
    return head, rest[:length], rest[length:]


def test_http1_keep_alive_file_answers_have_no_ack_stall(start, site):
    data = os.urandom(FILE_SIZE)
    (site / "f100k.bin").write_bytes(data)
    s = start(site, "--workers", "1", "--log", "none")
    with socket.create_connection(("127.0.0.1", s.port)) as sock:
        pending = b""
        times = []
        for _ in range(REQUESTS):
            t = time.perf_counter()
            sock.sendall(b"GET /f100k.bin HTTP/1.1\r\nHost: x\r\n\r\n")
            head, body, pending = read_answer(sock, pending)
            times.append(time.perf_counter() - t)
            assert head.startswith(b"HTTP/1.1 200 ")
            assert body == data
        # The same connection goes on with ranges and HEAD of the file.
        sock.sendall(b"GET /f100k.bin HTTP/1.1\r\nHost: x\r\nRange: bytes=1000-90999\r\n\r\n"
                     b"HEAD /f100k.bin HTTP/1.1\r\nHost: x\r\n\r\n"
                     b"GET /hello.txt HTTP/1.1\r\nHost: x\r\n\r\n")
        head, body, pending = read_answer(sock, pending)
        assert head.startswith(b"HTTP/1.1 206 ") and body == data[1000:91000]
        while b"\r\n\r\n" not in pending:
            pending += sock.recv(65536)
        head, _, pending = pending.partition(b"\r\n\r\n")
        assert head.startswith(b"HTTP/1.1 200 ") and b"content-length: %d" % FILE_SIZE in head.lower()
        head, body, pending = read_answer(sock, pending)
        assert body == b"hello, world\n" and pending == b""
    assert statistics.median(times) < MEDIAN_LIMIT, times


def test_http1_large_file_to_a_slow_reader_arrives_whole(start, site):
    data = (site / "big.bin").read_bytes()
    s = start(site, "--workers", "1", "--log", "none")
    with socket.create_connection(("127.0.0.1", s.port)) as sock:
        sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 16384)
        sock.sendall(b"GET /big.bin HTTP/1.1\r\nHost: x\r\n\r\nGET /big.bin HTTP/1.1\r\nHost: x\r\n\r\n")
        time.sleep(0.3)  # the server's send buffer fills and its write has to wait
        head, body, pending = read_answer(sock, b"")
        assert head.startswith(b"HTTP/1.1 200 ") and body == data
        head, body, pending = read_answer(sock, pending)
        assert body == data and pending == b""


def test_http1_ranges_of_a_large_file_to_a_slow_reader_arrive_whole(start, site):
    # Pipelined past what the send buffer takes: sends stop part way, and
    # each range must go on from the right place in the file.
    data = (site / "big.bin").read_bytes()
    cases = [("bytes=0-", data), ("bytes=1-", data[1:]), ("bytes=300000-999999", data[300000:1000000]),
             ("bytes=-70000", data[-70000:]), (None, data)]
    cases *= 3  # past the few MiB a loopback send buffer grows to
    s = start(site, "--workers", "1", "--log", "none")
    with socket.create_connection(("127.0.0.1", s.port)) as sock:
        sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 16384)
        for _ in range(2):  # the second time from the file cache
            asks = b"".join(b"GET /big.bin HTTP/1.1\r\nHost: x\r\n" + (b"Range: %s\r\n" % r.encode() if r else b"") +
                            b"\r\n" for r, _ in cases)
            sock.sendall(asks)
            time.sleep(0.3)  # the server's send buffer fills and its sends have to wait
            pending = b""
            for r, want in cases:
                head, body, pending = read_answer(sock, pending)
                assert head.startswith(b"HTTP/1.1 206 " if r else b"HTTP/1.1 200 "), (r, head)
                assert len(body) == len(want) and body == want, r
            assert pending == b""


def test_h2c_file_answers_have_no_ack_stall(start, site):
    data = os.urandom(FILE_SIZE)
    (site / "f100k.bin").write_bytes(data)
    s = start(site, "--workers", "1", "--log", "none")
    with socket.create_connection(("127.0.0.1", s.port)) as sock:
        # As HTTP/2 clients do: without it this client's own window updates
        # wait for the server's delayed ACK (Nagle), 40 ms a time, whatever
        # the server does.
        sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        conn = h2.connection.H2Connection(h2.config.H2Configuration(client_side=True))
        conn.initiate_connection()
        conn.increment_flow_control_window(1 << 24)
        sock.sendall(conn.data_to_send())
        times = []
        for _ in range(REQUESTS):
            t = time.perf_counter()
            sid = conn.get_next_available_stream_id()
            conn.send_headers(sid, [(":method", "GET"), (":path", "/f100k.bin"), (":scheme", "http"),
                                    (":authority", "x")], end_stream=True)
            sock.sendall(conn.data_to_send())
            body = b""
            ended = False
            while not ended:
                chunk = sock.recv(65536)
                assert chunk
                for ev in conn.receive_data(chunk):
                    if isinstance(ev, h2.events.DataReceived) and ev.stream_id == sid:
                        body += ev.data
                        conn.acknowledge_received_data(ev.flow_controlled_length, sid)
                    elif isinstance(ev, h2.events.StreamEnded) and ev.stream_id == sid:
                        ended = True
                sock.sendall(conn.data_to_send())
            times.append(time.perf_counter() - t)
            assert body == data
    assert statistics.median(times) < MEDIAN_LIMIT, times
