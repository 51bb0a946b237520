"""The worker's event loop with real clients: handlers parked on host
timers, asyncio sleeps and topic listeners while other requests flow,
time-outs, futures nothing completes, abandoned requests, publish/listen
across workers, claims, and held connections spread over the workers."""
import collections
import concurrent.futures
import json
import os
import socket
import time

import requests

from test_app import AppServer

HERE = os.path.dirname(os.path.abspath(__file__))
LOOP = os.path.join(HERE, "apps", "loop.py")


def cpu_ticks(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return int(fields[11]) + int(fields[12])


def test_sleep_answers_on_time_while_others_flow():
    s = AppServer(LOOP, "--workers", "1")
    try:
        assert s.get("/fast").status_code == 200  # the worker has its app
        # The sleep answers once its time is up, not a tick later: its slack
        # over 0.1 s is bounded by what a request costs on this machine now.
        t = time.monotonic()
        assert s.get("/fast").status_code == 200
        trip = time.monotonic() - t
        t = time.monotonic()
        r = s.get("/sleep?s=0.1")
        took = time.monotonic() - t
        assert r.status_code == 200 and r.json() == {"slept": 0.1}
        assert 0.1 <= took < 0.1 + 0.15 + 2 * trip, (took, trip)
        # While one request sleeps on the only worker, the others are answered.
        with concurrent.futures.ThreadPoolExecutor(4) as pool:
            slow = pool.submit(lambda: (s.get("/sleep?s=0.6"), time.monotonic()))
            time.sleep(0.05)
            done = []
            for _ in range(5):
                assert s.get("/fast").json() == {"fast": True}
                done.append(time.monotonic())
            r, slow_done = slow.result()
        assert r.json() == {"slept": 0.6}
        assert max(done) < slow_done, (done, slow_done)
        t = time.monotonic()
        assert s.get("/asleep?s=0.1").json() == {"ok": True}
        took = time.monotonic() - t
        assert 0.1 <= took < 0.1 + 0.2 + 2 * trip, (took, trip)
    finally:
        s.stop()


def test_timeouts_and_futures_nothing_completes():
    s = AppServer(LOOP, "--workers", "1")
    try:
        r = s.get("/never")
        assert r.status_code == 500 and r.json()["detail"] == "internal error"
        t = time.monotonic()
        r = s.get("/slow")
        took = time.monotonic() - t
        assert r.status_code == 503, r.text
        assert 0.19 <= took < 0.6, took
        assert s.get("/pending").json()["pending"] == 0
    finally:
        s.stop()
    assert "this handler is waiting on something nothing will complete" in s.err


def abandon(port, path, n):
    socks = []
    for _ in range(n):
        c = socket.create_connection(("127.0.0.1", port))
        c.sendall(f"GET {path} HTTP/1.1\r\nhost: x\r\n\r\n".encode())
        socks.append(c)
    return socks


def test_parked_requests_use_no_cpu_and_abandoned_ones_let_go():
    # No access log: nothing reads the server's output pipe during the test.
    s = AppServer(LOOP, "--workers", "1", "--log", "none")
    try:
        socks = abandon(s.port, "/sleep?s=60", 500) + abandon(s.port, "/listen?topic=nobody&timeout=60", 500)
        deadline = time.monotonic() + 10
        while s.get("/pending").json()["pending"] < 1000 and time.monotonic() < deadline:
            time.sleep(0.05)
        assert s.get("/pending").json()["pending"] == 1000
        before = cpu_ticks(s.proc.pid)
        time.sleep(2)
        used = cpu_ticks(s.proc.pid) - before
        assert used <= 10, f"{used} ticks in 2 s with 1000 parked requests"
        for c in socks:
            c.close()
        deadline = time.monotonic() + 10
        while s.get("/pending").json()["pending"] and time.monotonic() < deadline:
            time.sleep(0.05)
        assert s.get("/pending").json()["pending"] == 0
    finally:
        s.stop()


def test_publish_reaches_listeners_on_every_worker_in_order():
    s = AppServer(LOOP, "--workers", "3")
    try:
        seq = s.get("/publish?topic=warm&m=x").json()["seq"]
        with concurrent.futures.ThreadPoolExecutor(12) as pool:
            waits = [pool.submit(s.get, f"/listen?topic=news&after={seq}&timeout=10") for _ in range(12)]
            time.sleep(0.5)
            t = time.monotonic()
            first = s.get("/publish?topic=news&m=one").json()["seq"]
            s.get("/publish?topic=other&m=no")
            results = [w.result().json() for w in waits]
            took = time.monotonic() - t
        assert first == seq + 1
        for r in results:
            assert r["messages"][0] == "one" and r["seq"] >= first
        assert len({r["thread"] for r in results}) >= 2
        assert took < 1.0, took
        r = s.get(f"/listen?topic=news&after={seq}&timeout=1").json()
        assert r["messages"] == ["one"] and r["seq"] == seq + 2
        t = time.monotonic()
        r = s.get(f"/listen?topic=news&after={seq + 2}&timeout=0.2").json()
        assert r["seq"] == seq + 2 and r["messages"] == []
        assert 0.2 <= time.monotonic() - t < 0.6
    finally:
        s.stop()


def test_topic_log_keeps_the_newest_4096():
    s = AppServer(LOOP, "--workers", "1", "--log", "none")
    try:
        sess = requests.Session()
        for i in range(4097):
            sess.get(s.base + f"/publish?topic={'t' if i == 4096 else 'u'}&m={i}", timeout=10)
        r = s.get("/listen?topic=t&after=0&timeout=1").json()
        assert r == {"seq": 4097, "messages": None, "thread": r["thread"]}
        r = s.get("/listen?topic=t&after=1&timeout=1").json()
        assert r["seq"] == 4097 and r["messages"] == ["4096"]
    finally:
        s.stop()


def test_claim_once_per_key_across_workers():
    s = AppServer(LOOP, "--workers", "3")
    try:
        with concurrent.futures.ThreadPoolExecutor(8) as pool:
            got = [f.result().json() for f in [pool.submit(s.get, "/claim?key=job") for _ in range(24)]]
        assert sum(1 for g in got if g["claimed"]) == 1
        assert all(g["state"] == "running" for g in got)
        assert s.get("/finish?key=job&ok=0").json() == {"state": "failed"}
        assert s.get("/claim?key=job").json()["claimed"] is False
        assert s.get("/finish?key=never").json() == {"state": None}
        assert s.get("/refusals").json()["refusals"] == [
            "sleep(seconds)", "publish(topic, message): two strs", "listen(topic, after, timeout)",
            "claim(key): key is a str", "finish(key): key is a str", "claimed(key): key is a str"]
    finally:
        s.stop()


def test_held_connections_spread_over_the_workers():
    # Connections come one at a time and stay open. A worker far ahead of the
    # other leaves new ones to it, even when its own thread wakes first.
    s = AppServer(LOOP, "--workers", "2", "--log", "none")
    held = []
    try:
        threads = collections.Counter()
        for _ in range(40):
            c = socket.create_connection(("127.0.0.1", s.port), timeout=10)
            c.sendall(b"GET /pending HTTP/1.1\r\nhost: x\r\n\r\n")
            data = b""
            while not data.endswith(b"}"):
                chunk = c.recv(65536)
                assert chunk, data
                data += chunk
            threads[json.loads(data.split(b"\r\n\r\n", 1)[1])["thread"]] += 1
            held.append(c)
            time.sleep(0.01)
        # Ahead means a quarter more than the other plus 8: of 40, at least 14
        # each (12 leaves room for a worker that was late to wake).
        assert len(threads) == 2 and min(threads.values()) >= 12, threads
    finally:
        for c in held:
            c.close()
        s.stop()
