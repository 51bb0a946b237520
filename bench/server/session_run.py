#!/usr/bin/python3
"""Session cost: a route that opens a small session, counts and seals it
again on every request, against the same route without a session, on
tessaran-server (apps/session_app.py) and on uvicorn with Starlette's
SessionMiddleware (apps/asgi_session.py), in the same run, on loopback.

    /usr/bin/python3 bench/server/session_run.py [--workers 4] [--seconds 10] [--bin SERVER]

Needs the release build and `scripts/install-deps bench` (wrk, uvicorn,
uvloop, httptools, starlette, itsdangerous). Both servers: 4 workers,
keep-alive, no access log; ours without the security headers (uvicorn adds
none). wrk sends each server the cookie that server set on a first request,
so every /count request opens a real session and sets a new one. The
answers are checked first (/count must count from the cookie it was sent).
Rounds alternate between the servers; medians are reported.
"""
import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile
import urllib.request

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from peers import BIN, free_port, stop_all, wait_port  # noqa: E402
from run import to_ms  # noqa: E402


def start_pair(procs, tport, uport, workers, tmp, server=BIN):
    app = os.path.join(tmp, "session_app.py")
    shutil.copy(os.path.join(HERE, "apps", "session_app.py"), app)  # its secret file goes beside it
    procs.append(subprocess.Popen([server, app, "--addr", f"127.0.0.1:{tport}", "--workers", str(workers),
                                   "--log", "none", "--security-headers", "off", "--session-insecure"],
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
    procs.append(subprocess.Popen(["/usr/bin/python3", "-m", "uvicorn", "asgi_session:app", "--host", "127.0.0.1",
                                   "--port", str(uport), "--workers", str(workers), "--loop", "uvloop",
                                   "--http", "httptools", "--no-access-log", "--log-level", "warning"],
                                  cwd=os.path.join(HERE, "apps"), stdout=subprocess.DEVNULL,
                                  stderr=subprocess.DEVNULL))
    for p in (tport, uport):
        wait_port(p)


def session_cookie(port):
    """The cookie a first /count sets, checked to count on from it."""
    r = urllib.request.urlopen(f"http://127.0.0.1:{port}/count", timeout=10)
    cookie = r.headers["set-cookie"].split(";")[0]
    if r.read() != b"1":
        sys.exit(f"session_run.py: port {port}: the first /count is not 1")
    again = urllib.request.urlopen(urllib.request.Request(f"http://127.0.0.1:{port}/count",
                                                          headers={"cookie": cookie}), timeout=10)
    if again.read() != b"2" or "set-cookie" not in again.headers:
        sys.exit(f"session_run.py: port {port}: /count did not count on from its cookie")
    if urllib.request.urlopen(f"http://127.0.0.1:{port}/plain", timeout=10).read() != b"1":
        sys.exit(f"session_run.py: port {port}: /plain is not 1")
    return cookie


def wrk(url, seconds, conns, threads, cookie=None):
    cmd = ["wrk", "-t", str(threads), "-c", str(conns), "-d", f"{seconds}s", "--latency"]
    if cookie:
        cmd += ["-H", f"Cookie: {cookie}"]
    out = subprocess.run(cmd + [url], capture_output=True, text=True, check=True).stdout
    if re.search(r"Non-2xx or 3xx responses", out):
        sys.exit(f"session_run.py: {url} gave failures:\n{out}")
    return float(re.search(r"Requests/sec:\s+([\d.]+)", out).group(1)), to_ms(re.search(r"\s99%\s+(\S+)", out).group(1))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--workers", type=int, default=4)
    ap.add_argument("--seconds", type=int, default=10)
    ap.add_argument("--connections", type=int, default=64)
    ap.add_argument("--threads", type=int, default=4)
    ap.add_argument("--rounds", type=int, default=3)
    ap.add_argument("--bin", default=BIN, help="our server (another build, for a before/after)")
    a = ap.parse_args()
    if not shutil.which("wrk"):
        sys.exit("session_run.py: wrk is missing: bash scripts/install-deps bench")
    tmp = tempfile.mkdtemp(prefix="tessaran-session-bench-")
    tport, uport = free_port(), free_port()
    procs = []
    try:
        start_pair(procs, tport, uport, a.workers, tmp, a.bin)
        cookies = {"tessaran": session_cookie(tport), "uvicorn": session_cookie(uport)}
        targets = (("tessaran", tport), ("uvicorn", uport))
        for name, port in targets:
            wrk(f"http://127.0.0.1:{port}/count", 2, a.connections, a.threads, cookies[name])  # warm-up
        runs = {}
        for _ in range(a.rounds):
            for name, port in targets:
                for path in ("/count", "/plain"):
                    cookie = cookies[name] if path == "/count" else None
                    runs.setdefault((name, path), []).append(
                        wrk(f"http://127.0.0.1:{port}{path}", a.seconds, a.connections, a.threads, cookie))
        results = {k: sorted(v)[len(v) // 2] for k, v in runs.items()}
        print(f"sessions, {a.workers} workers, {a.connections} connections, median of {a.rounds} rounds of {a.seconds}s")
        print(f"{'server':10} {'route':8} {'req/s':>12} {'p99 ms':>8}")
        for (name, path), (rps, p99) in sorted(results.items()):
            print(f"{name:10} {path:8} {rps:12.0f} {p99:8.2f}")
        for name, _ in targets:
            with_s, without = results[(name, "/count")][0], results[(name, "/plain")][0]
            print(f"{name}: the session costs {100 * (1 - with_s / without):.1f} % of req/s")
        t, u = results[("tessaran", "/count")][0], results[("uvicorn", "/count")][0]
        print(f"/count: tessaran/uvicorn req/s {t / u:.2f}")
    finally:
        stop_all(procs)
        shutil.rmtree(tmp, ignore_errors=True)


if __name__ == "__main__":
    main()
