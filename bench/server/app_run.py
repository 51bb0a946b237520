#!/usr/bin/python3
"""App throughput and p99 latency: a plain-text route, a JSON route and a
route that awaits asyncio.sleep(0) ten times on
tessaran-server (the app bench_app.py) against the same two routes as an
ASGI app on uvicorn with uvloop and httptools, in the same run, on loopback.

    /usr/bin/python3 bench/server/app_run.py [--workers 4] [--seconds 10]

Needs the release build and `scripts/install-deps bench` (wrk, h2load,
uvicorn, uvloop, httptools). Both servers: 4 workers, keep-alive, no access
log; ours without the security headers (uvicorn adds none). HTTP/1.1 by wrk
against both; HTTP/2 (prior knowledge) by h2load against ours only. Both
servers' bodies are checked against the expected text first, so a fast wrong
answer fails. Rounds alternate between the servers; medians are reported.
"""
import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import urllib.request

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from peers import BIN, free_port, stop_all, wait_port  # noqa: E402
from run import run_h2load, run_wrk  # noqa: E402

EXPECTED = {
    "/hello": b"hello, world\n",
    "/json": b'{"message": "hello, world", "id": 7, "tags": ["a", "b"], "ok": true}',
    "/await": b"hello, world\n",
}


def start_pair(procs, tport, uport, workers):
    """bench_app.py on ours and asgi_app.py on uvicorn (uvloop, httptools),
    both without access logs (ours without the security headers, which
    uvicorn does not add), each on its port; waits until both listen."""
    procs.append(subprocess.Popen([BIN, os.path.join(HERE, "apps", "bench_app.py"), "--addr",
                                   f"127.0.0.1:{tport}", "--workers", str(workers), "--log", "none",
                                   "--security-headers", "off"],
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
    procs.append(subprocess.Popen(["/usr/bin/python3", "-m", "uvicorn", "asgi_app:app", "--host", "127.0.0.1",
                                   "--port", str(uport), "--workers", str(workers), "--loop", "uvloop",
                                   "--http", "httptools", "--no-access-log", "--log-level", "warning"],
                                  cwd=os.path.join(HERE, "apps"), stdout=subprocess.DEVNULL,
                                  stderr=subprocess.DEVNULL))
    for p in (tport, uport):
        wait_port(p)


def check(port):
    for path, body in EXPECTED.items():
        got = urllib.request.urlopen(f"http://127.0.0.1:{port}{path}", timeout=10).read()
        if got != body:
            sys.exit(f"app_run.py: {path} on port {port} answered {got!r}, not {body!r}")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--workers", type=int, default=4)
    ap.add_argument("--seconds", type=int, default=10)
    ap.add_argument("--connections", type=int, default=64)
    ap.add_argument("--threads", type=int, default=4)
    ap.add_argument("--rounds", type=int, default=3)
    a = ap.parse_args()
    for tool in ("wrk", "h2load"):
        if not shutil.which(tool):
            sys.exit(f"app_run.py: {tool} is missing: bash scripts/install-deps bench")
    tmp = tempfile.mkdtemp(prefix="tessaran-app-bench-")
    tport, uport = free_port(), free_port()
    procs = []
    try:
        start_pair(procs, tport, uport, a.workers)
        check(tport)
        check(uport)
        targets = (("tessaran", tport), ("uvicorn", uport))
        for _, port in targets:
            run_wrk(f"http://127.0.0.1:{port}/hello", 2, a.connections, a.threads)  # warm-up
        runs = {}
        for _ in range(a.rounds):
            for path in EXPECTED:
                for name, port in targets:
                    runs.setdefault((path, name, "h1"), []).append(
                        run_wrk(f"http://127.0.0.1:{port}{path}", a.seconds, a.connections, a.threads))
                rps, p99, _ok = run_h2load(f"http://127.0.0.1:{tport}{path}", a.seconds, a.connections,
                                           a.threads, tmp)
                runs.setdefault((path, "tessaran", "h2"), []).append((rps, p99))
        results = {k: sorted(v)[len(v) // 2] for k, v in runs.items()}
        print(f"app routes, {a.workers} workers, {a.connections} connections, "
              f"median of {a.rounds} rounds of {a.seconds}s")
        print(f"{'route':8} {'server':10} {'proto':6} {'req/s':>12} {'p99 ms':>8}")
        for (path, name, proto), (rps, p99) in sorted(results.items()):
            print(f"{path:8} {name:10} {proto:6} {rps:12.0f} {p99:8.2f}")
        for path in EXPECTED:
            t, u = results[(path, "tessaran", "h1")], results[(path, "uvicorn", "h1")]
            print(f"{path}: tessaran/uvicorn req/s {t[0] / u[0]:.2f}, p99 {t[1]:.2f} ms vs {u[1]:.2f} ms")
    finally:
        stop_all(procs)
        shutil.rmtree(tmp, ignore_errors=True)


if __name__ == "__main__":
    main()
