#!/usr/bin/python3
"""How evenly the workers share new connections, and what it costs.

    /usr/bin/python3 bench/server/accept_balance.py --baseline OLD_BINARY
        [--workers 4] [--seconds 5] [--rounds 3] [--burst 256]

Needs the release build and `scripts/install-deps bench` (wrk). Two builds of
tessaran-server side by side, measured in alternation (median of the rounds):
this tree's and OLD_BINARY, both serving `apps/balance_app.py`, whose /who
names the worker that answered. For each:

- burst: --burst connections opened at once, one keep-alive request on each,
  all held open until every one is answered: connections per worker;
- keep-alive: wrk -c 64 on /who: requests/s, p99, and requests per worker
  (`balance.lua` counts them; a separate run without it gives the figures);
- close: the same with `connection: close`, a new connection per request;
- spin: with --workers 2, one request keeping its worker's CPU and then 20
  new connections for /who: how many get no answer within 1 s.

Balance is max/mean and min/mean of the per-worker counts (1.00 is even).
"""
import argparse
import os
import re
import selectors
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from peers import BIN, free_port, need, stop_all, wait_port  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
APP = os.path.join(HERE, "apps", "balance_app.py")
LUA = os.path.join(HERE, "balance.lua")


def start(binary, workers):
    port = free_port()
    p = subprocess.Popen([binary, APP, "--addr", f"127.0.0.1:{port}", "--workers", str(workers), "--log", "none",
                          "--security-headers", "off"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    wait_port(port)
    return p, port


def worker_of(answer):
    m = re.search(rb"\r\nx-worker: (\S+)\r\n", answer, re.I)
    return m.group(1).decode() if m else None


def burst(port, n):
    """n connections at once, a request on each; the worker of each."""
    sel = selectors.DefaultSelector()
    socks = []
    for _ in range(n):
        s = socket.socket()
        s.setblocking(False)
        s.connect_ex(("127.0.0.1", port))
        socks.append(s)
        sel.register(s, selectors.EVENT_WRITE, b"")
    who = []
    deadline = time.monotonic() + 30
    while sel.get_map() and time.monotonic() < deadline:
        for key, ev in sel.select(1):
            s = key.fileobj
            if ev & selectors.EVENT_WRITE:
                s.send(b"GET /who HTTP/1.1\r\nHost: x\r\n\r\n")
                sel.modify(s, selectors.EVENT_READ, b"")
                continue
            got = key.data + s.recv(4096)
            head, _, body = got.partition(b"\r\n\r\n")
            m = re.search(rb"\r\ncontent-length: (\d+)", head, re.I)
            if m and len(body) >= int(m.group(1)):
                who.append(worker_of(head + b"\r\n"))
                sel.unregister(s)
            else:
                sel.modify(s, selectors.EVENT_READ, got)
    for s in socks:
        s.close()
    return who


def spread(names, workers):
    counts = {}
    for w in names:
        counts[w] = counts.get(w, 0) + 1
    values = sorted(counts.values(), reverse=True) + [0] * max(0, workers - len(counts))
    mean = sum(values) / len(values)
    return values, max(values) / mean, min(values) / mean


def to_ms(text):
    m = re.match(r"([\d.]+)(us|ms|s)", text)
    v, unit = float(m.group(1)), m.group(2)
    return v / 1000 if unit == "us" else v * 1000 if unit == "s" else v


def wrk(port, seconds, close, tally):
    args = ["wrk", "-t", "4", "-c", "64", "-d", f"{seconds}s", "--latency"]
    if close:
        args += ["-H", "Connection: close"]
    if tally:
        args += ["-s", LUA]
    out = subprocess.run(args + [f"http://127.0.0.1:{port}/who"], capture_output=True, text=True,
                         check=True).stdout
    rps = float(re.search(r"Requests/sec:\s+([\d.]+)", out).group(1))
    p99 = to_ms(re.search(r"\s99%\s+(\S+)", out).group(1))
    names = []
    for w, n in re.findall(r"^worker (\S+) (\d+)$", out, re.M):
        names += [w] * int(n)
    return rps, p99, names


def spin_check(binary):
    """Answers missing within 1 s among 20 new connections while one
    request keeps one of two workers busy."""
    p, port = start(binary, 2)
    try:
        spread_ = burst(port, 20)  # both workers have loaded the app
        if len(set(spread_)) < 2:
            raise SystemExit("spin: 20 connections reached one worker only")
        spinner = socket.create_connection(("127.0.0.1", port))
        spinner.sendall(b"GET /spin HTTP/1.1\r\nHost: x\r\n\r\n")
        time.sleep(0.3)
        hung = []

        def one():
            try:
                c = socket.create_connection(("127.0.0.1", port), timeout=1)
                c.sendall(b"GET /who HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n")
                if not c.recv(4096).startswith(b"HTTP/1.1 200"):
                    hung.append(1)
                c.close()
            except OSError:
                hung.append(1)
        threads = [threading.Thread(target=one) for _ in range(20)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        spinner.close()
        return len(hung)
    finally:
        stop_all([p])


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--baseline", required=True, help="the earlier tessaran-server binary")
    ap.add_argument("--workers", type=int, default=4)
    ap.add_argument("--seconds", type=int, default=5)
    ap.add_argument("--rounds", type=int, default=3)
    ap.add_argument("--burst", type=int, default=256)
    a = ap.parse_args()
    need("wrk")
    targets = [("this build", BIN), ("baseline", a.baseline)]
    runs = {}
    procs = []
    try:
        ports = {}
        for name, binary in targets:
            p, port = start(binary, a.workers)
            procs.append(p)
            ports[name] = port
            wrk(port, 1, False, False)  # warm-up: every worker has loaded the app
        for _ in range(a.rounds):
            for name, _ in targets:
                port = ports[name]
                runs.setdefault((name, "burst"), []).append(spread(burst(port, a.burst), a.workers))
                for load, close in (("keep-alive", False), ("close", True)):
                    rps, p99, _ = wrk(port, a.seconds, close, False)
                    runs.setdefault((name, load + " rps"), []).append((rps, p99))
                    _, _, names = wrk(port, max(2, a.seconds // 2), close, True)
                    runs.setdefault((name, load), []).append(spread(names, a.workers))
    finally:
        stop_all(procs)
    hung = {name: spin_check(binary) for name, binary in targets}

    print(f"tessaran-server, {a.workers} workers, {a.rounds} rounds (medians), wrk -t 4 -c 64 -d {a.seconds}s")
    print(f"{'':12} {'phase':12} {'max/mean':>9} {'min/mean':>9}  per-worker counts (each round)")
    for name, _ in targets:
        for phase in ("burst", "keep-alive", "close"):
            rs = runs[(name, phase)]
            print(f"{name:12} {phase:12} {statistics.median(r[1] for r in rs):9.2f} "
                  f"{statistics.median(r[2] for r in rs):9.2f}  " + " | ".join(" ".join(map(str, r[0])) for r in rs))
    print(f"{'':12} {'load':12} {'req/s':>9} {'p99 ms':>9}")
    for load in ("keep-alive", "close"):
        for name, _ in targets:
            rs = runs[(name, load + " rps")]
            print(f"{name:12} {load:12} {statistics.median(r[0] for r in rs):9.0f} "
                  f"{statistics.median(r[1] for r in rs):9.2f}")
        mine = statistics.median(r[0] for r in runs[(targets[0][0], load + " rps")])
        base = statistics.median(r[0] for r in runs[(targets[1][0], load + " rps")])
        print(f"{'ratio':12} {load:12} {mine / base:9.2f}")
    for name, _ in targets:
        print(f"{name:12} spin: {hung[name]} of 20 new connections unanswered within 1 s (--workers 2)")


if __name__ == "__main__":
    main()
