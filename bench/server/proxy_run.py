#!/usr/bin/python3
"""An app route that fetches a 1 KiB page from a local upstream (nginx, one
worker) and answers its body: tessaran-server with _http against uvicorn
(uvloop, httptools) with urllib in a thread, in the same run, on loopback.

    /usr/bin/python3 bench/server/proxy_run.py [--workers 4] [--seconds 10]

Needs the release build and `scripts/install-deps bench` (wrk, nginx,
uvicorn). Both answers are checked against the upstream's page first;
rounds alternate between the servers and medians are reported.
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
from peers import BIN, NGINX_CONF, free_port, need, stop_all, wait_port  # noqa: E402
from run import run_wrk  # noqa: E402

PAGE = b"<!doctype html><title>bench</title>" + b"x" * (1024 - 35)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--workers", type=int, default=4)
    ap.add_argument("--seconds", type=int, default=10)
    ap.add_argument("--connections", type=int, default=64)
    ap.add_argument("--threads", type=int, default=4)
    ap.add_argument("--rounds", type=int, default=3)
    a = ap.parse_args()
    need("wrk", "nginx")
    tmp = tempfile.mkdtemp(prefix="tessaran-proxy-bench-")
    os.chmod(tmp, 0o755)
    site = os.path.join(tmp, "site")
    os.mkdir(site)
    os.chmod(site, 0o755)
    with open(os.path.join(site, "index.html"), "wb") as f:
        f.write(PAGE)
    os.chmod(os.path.join(site, "index.html"), 0o644)
    nport, n2port, tport, uport = free_port(), free_port(), free_port(), free_port()
    with open(os.path.join(tmp, "nginx.conf"), "w") as f:
        f.write(NGINX_CONF.format(workers=1, tmp=tmp, port=nport, h2port=n2port, site=site))
    env = dict(os.environ, UPSTREAM_PORT=str(nport))
    procs = []
    try:
        procs.append(subprocess.Popen([shutil.which("nginx") or "/usr/sbin/nginx", "-c",
                                       os.path.join(tmp, "nginx.conf"), "-p", tmp],
                                      stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
        procs.append(subprocess.Popen([BIN, os.path.join(HERE, "apps", "proxy_app.py"), "--addr",
                                       f"127.0.0.1:{tport}", "--workers", str(a.workers), "--log", "none",
                                       "--security-headers", "off"], env=env,
                                      stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
        procs.append(subprocess.Popen(["/usr/bin/python3", "-m", "uvicorn", "asgi_proxy:app", "--host", "127.0.0.1",
                                       "--port", str(uport), "--workers", str(a.workers), "--loop", "uvloop",
                                       "--http", "httptools", "--no-access-log", "--log-level", "warning"],
                                      cwd=os.path.join(HERE, "apps"), env=env, stdout=subprocess.DEVNULL,
                                      stderr=subprocess.DEVNULL))
        for p in (nport, tport, uport):
            wait_port(p)
        targets = (("tessaran", tport), ("uvicorn", uport))
        for name, port in targets:
            got = urllib.request.urlopen(f"http://127.0.0.1:{port}/proxy", timeout=10).read()
            if got != PAGE:
                sys.exit(f"proxy_run.py: {name} answered {got[:60]!r}..., not the upstream's page")
            run_wrk(f"http://127.0.0.1:{port}/proxy", 2, a.connections, a.threads)  # warm-up
        runs = {}
        for _ in range(a.rounds):
            for name, port in targets:
                runs.setdefault(name, []).append(
                    run_wrk(f"http://127.0.0.1:{port}/proxy", a.seconds, a.connections, a.threads))
        print(f"/proxy (1 KiB from nginx), {a.workers} workers, {a.connections} connections, "
              f"{a.rounds} rounds of {a.seconds}s")
        for name in runs:
            print(f"{name:10} req/s {[round(r) for r, _ in runs[name]]}  p99 ms {[round(p, 2) for _, p in runs[name]]}")
        t = sorted(runs["tessaran"])[len(runs["tessaran"]) // 2]
        u = sorted(runs["uvicorn"])[len(runs["uvicorn"]) // 2]
        print(f"median: tessaran {t[0]:.0f} req/s p99 {t[1]:.2f} ms, uvicorn {u[0]:.0f} req/s p99 {u[1]:.2f} ms, "
              f"ratio {t[0] / u[0]:.2f}")
    finally:
        stop_all(procs)
        shutil.rmtree(tmp, ignore_errors=True)


if __name__ == "__main__":
    main()
