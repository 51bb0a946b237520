#!/usr/bin/python3
"""Streamed answers: a body of 1,000 chunks of 16 bytes, each chunk one item
of the stream (handed back directly by `next`, or by a coroutine per chunk)
on tessaran-server (bench_app.py's /stream and /astream) against the same
body sent as 1,000 ASGI body messages on uvicorn with uvloop and httptools,
in the same run, on loopback.

    /usr/bin/python3 bench/server/stream_run.py [--workers 4] [--seconds 10]

Needs the release build and `scripts/install-deps bench` (wrk, uvicorn,
uvloop, httptools). Both: 4 workers, keep-alive, no access log, HTTP/1.1
chunked by wrk; ours without the security headers. Both bodies are checked
against the expected bytes first (chunked framing decoded by urllib).
Rounds alternate between the servers; medians are reported, as requests/s
and chunks/s (requests/s × 1,000).
"""
import argparse
import os
import shutil
import sys
import urllib.request

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from app_run import start_pair  # noqa: E402
from peers import free_port, stop_all  # noqa: E402
from run import run_wrk  # noqa: E402

CHUNKS = 1000
EXPECTED = b"".join(b"%015d\n" % i for i in range(1, CHUNKS + 1))
PATHS = ("/stream", "/astream")


def check(port):
    for path in PATHS:
        got = urllib.request.urlopen(f"http://127.0.0.1:{port}{path}", timeout=10).read()
        if got != EXPECTED:
            sys.exit(f"stream_run.py: {path} on port {port} answered {len(got)} bytes, not the expected body")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--workers", type=int, default=4)
    ap.add_argument("--seconds", type=int, default=10)
    ap.add_argument("--connections", type=int, default=32)
    ap.add_argument("--threads", type=int, default=4)
    ap.add_argument("--rounds", type=int, default=3)
    a = ap.parse_args()
    if not shutil.which("wrk"):
        sys.exit("stream_run.py: wrk is missing: bash scripts/install-deps bench")
    tport, uport = free_port(), free_port()
    procs = []
    try:
        start_pair(procs, tport, uport, a.workers)
        check(tport)
        check(uport)
        targets = (("tessaran", tport), ("uvicorn", uport))
        for _, port in targets:
            run_wrk(f"http://127.0.0.1:{port}/stream", 2, a.connections, a.threads)  # warm-up
        runs = {}
        for _ in range(a.rounds):
            for path in PATHS:
                for name, port in targets:
                    runs.setdefault((path, name), []).append(
                        run_wrk(f"http://127.0.0.1:{port}{path}", a.seconds, a.connections, a.threads))
        results = {k: sorted(v)[len(v) // 2] for k, v in runs.items()}
        print(f"streamed bodies of {CHUNKS} chunks, {a.workers} workers, {a.connections} connections, "
              f"median of {a.rounds} rounds of {a.seconds}s")
        print(f"{'route':9} {'server':10} {'req/s':>10} {'chunks/s':>12} {'p99 ms':>8}")
        for (path, name), (rps, p99) in sorted(results.items()):
            print(f"{path:9} {name:10} {rps:10.0f} {rps * CHUNKS:12.0f} {p99:8.2f}")
        for path in PATHS:
            t, u = results[(path, "tessaran")], results[(path, "uvicorn")]
            print(f"{path}: tessaran/uvicorn chunks/s {t[0] / u[0]:.2f}, p99 {t[1]:.2f} ms vs {u[1]:.2f} ms")
    finally:
        stop_all(procs)


if __name__ == "__main__":
    main()
