#!/usr/bin/python3
"""The CPython pool's throughput and p99: the hello and JSON routes on
tessaran-server --runtime cpython (apps/cpython_app.py) against the same
routes as an ASGI app on uvicorn with uvloop and httptools, in the same run,
on loopback, HTTP/1.1 by wrk.

    /usr/bin/python3 bench/server/cpython_run.py [--workers 4] [--seconds 10] [--compare BIN]

--compare BIN adds another tessaran-server build (say main's) as "compare",
its workers from that build's own Python package, in the same rounds.

Both: 4 worker processes, keep-alive, no access log; ours without the
security headers (uvicorn adds none). Bodies are checked first; rounds
alternate between the servers and medians are reported.
"""
import argparse
import os
import shutil
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from app_run import check  # noqa: E402
from peers import BIN, free_port, stop_all, wait_port  # noqa: E402
from run import run_wrk  # noqa: E402

PATHS = ("/hello", "/json")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--workers", type=int, default=4)
    ap.add_argument("--seconds", type=int, default=10)
    ap.add_argument("--connections", type=int, default=64)
    ap.add_argument("--threads", type=int, default=4)
    ap.add_argument("--rounds", type=int, default=3)
    ap.add_argument("--compare", help="another tessaran-server binary to run beside this build")
    a = ap.parse_args()
    if not shutil.which("wrk"):
        sys.exit("cpython_run.py: wrk is missing: bash scripts/install-deps bench")
    tport, uport, cport = free_port(), free_port(), free_port()
    procs = []
    ours = [("tessaran", BIN, tport)] + ([("compare", a.compare, cport)] if a.compare else [])
    try:
        for _, binary, port in ours:
            procs.append(subprocess.Popen([binary, os.path.join(HERE, "apps", "cpython_app.py"), "--addr",
                                           f"127.0.0.1:{port}", "--workers", str(a.workers), "--log", "none",
                                           "--security-headers", "off", "--runtime", "cpython",
                                           "--python", "/usr/bin/python3"],
                                          stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
        procs.append(subprocess.Popen(["/usr/bin/python3", "-m", "uvicorn", "asgi_app:app", "--host", "127.0.0.1",
                                       "--port", str(uport), "--workers", str(a.workers), "--loop", "uvloop",
                                       "--http", "httptools", "--no-access-log", "--log-level", "warning"],
                                      cwd=os.path.join(HERE, "apps"), stdout=subprocess.DEVNULL,
                                      stderr=subprocess.DEVNULL))
        targets = tuple((name, port) for name, _, port in ours) + (("uvicorn", uport),)
        for _, port in targets:
            wait_port(port)
            check(port)
        for _, port in targets:
            run_wrk(f"http://127.0.0.1:{port}/hello", 2, a.connections, a.threads)  # warm-up
        runs = {}
        for _ in range(a.rounds):
            for path in PATHS:
                for name, port in targets:
                    runs.setdefault((path, name), []).append(
                        run_wrk(f"http://127.0.0.1:{port}{path}", a.seconds, a.connections, a.threads))
        results = {k: sorted(v)[len(v) // 2] for k, v in runs.items()}
        print(f"--runtime cpython vs uvicorn, {a.workers} workers, {a.connections} connections, "
              f"median of {a.rounds} rounds of {a.seconds}s")
        print(f"{'route':8} {'server':10} {'req/s':>12} {'p99 ms':>8}")
        for (path, name), (rps, p99) in sorted(results.items()):
            print(f"{path:8} {name:10} {rps:12.0f} {p99:8.2f}")
        for path in PATHS:
            t, u = results[(path, "tessaran")], results[(path, "uvicorn")]
            print(f"{path}: tessaran/uvicorn req/s {t[0] / u[0]:.2f}, p99 {t[1]:.2f} ms vs {u[1]:.2f} ms")
            if a.compare:
                c = results[(path, "compare")]
                print(f"{path}: tessaran/compare req/s {t[0] / c[0]:.2f}, p99 {t[1]:.2f} ms vs {c[1]:.2f} ms")
    finally:
        stop_all(procs)


if __name__ == "__main__":
    main()
