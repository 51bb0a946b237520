#!/usr/bin/python3
"""App throughput and p99 latency: a plain-text route, a JSON route and a
route that awaits asyncio.sleep(0) ten times on
tessaran-server (the app bench_app.py) against the same two routes as an
ASGI app on uvicorn with uvloop and httptools, in the same run, on loopback.

    /usr/bin/python3 bench/server/app_run.py [--workers 4] [--seconds 10]
        [--baseline OTHER_BINARY] [--gc-off] [--nginx] [--client-cpus 0-1] [--server-cpus 2-7]

--baseline runs an earlier build of ours in the same rounds; --gc-off adds
ours with the collector switched off (apps/bench_app_gc_off.py), to see what
its pauses cost the tail; --nginx adds nginx answering the same texts from
its configuration (no app at all: the floor of what the client and the
machine allow for the p99); --client-cpus and --server-cpus pin the load
generators and the servers (taskset). Besides requests/s and p99 (which the
shared machine's load moves), each server's CPU time per run gives requests
per server CPU second, the steadier figure.

The client's own CPU time is shown too, as the share of its CPUs it kept
busy. wrk spends about as much CPU per request as the server does, so a
fast server can saturate a client given fewer CPUs than the server; the
client's threads then wait for a CPU with answers unread, and that wait is
counted in the p99. A run whose client was near its limit is marked "*":
its p99 measures the client, not the server. The client gets one thread per
CPU it is pinned to (at most 4): two threads on one CPU take turns.

Needs the release build and `scripts/install-deps bench` (wrk, h2load,
uvicorn, uvloop, httptools). Both servers: 4 workers, keep-alive, no access
log; ours without the security headers (uvicorn adds none). HTTP/1.1 by wrk
against both; HTTP/2 (prior knowledge) by h2load against ours only. Both
servers' bodies are checked against the expected text first, so a fast wrong
answer fails. Rounds alternate between the servers; medians are reported.

--callgrind N counts instead the user-space instructions per request of
/hello, /json and /await on one worker of ours (and of --baseline) under
valgrind: h2load sends N requests of the route past as many to warm up,
the counts of a run of N and of 2N are subtracted.
"""
import argparse
import os
import resource
import shutil
import subprocess
import sys
import tempfile
import urllib.request

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from peers import BIN, NGINX_TEMP_PATHS, callgrind_instructions, cpu_seconds, free_port, stop_all, wait_port  # noqa: E402
import run  # noqa: E402
from run import run_h2load, run_wrk  # noqa: E402

SERVER_PIN = []  # taskset prefix for the servers (--server-cpus)
# Past this share of its CPUs busy, the client's own waits for a CPU show in the p99.
CLIENT_SATURATED = 0.85

NGINX_CONF = """
worker_processes {workers};
daemon off;
pid {tmp}/nginx.pid;
error_log {tmp}/nginx-error.log crit;
events {{ worker_connections 16384; }}
http {{
    access_log off;
    keepalive_timeout 65;
    keepalive_requests 1000000;
""" + NGINX_TEMP_PATHS + """    server {{
        listen 127.0.0.1:{port};
        location = /hello {{ default_type "text/plain; charset=utf-8"; return 200 "hello, world\\n"; }}
        location = /await {{ default_type "text/plain; charset=utf-8"; return 200 "hello, world\\n"; }}
        location = /json {{ default_type application/json; return 200 '{json}'; }}
    }}
}}
"""

EXPECTED = {
    "/hello": b"hello, world\n",
    "/json": b'{"message": "hello, world", "id": 7, "tags": ["a", "b"], "ok": true}',
    "/await": b"hello, world\n",
}


def start_ours(procs, binary, app, port, workers):
    """An app of ours without access log and security headers (uvicorn adds
    none) on its port; gives its process."""
    procs.append(subprocess.Popen([*SERVER_PIN, binary, os.path.join(HERE, "apps", app), "--addr", f"127.0.0.1:{port}",
                                   "--workers", str(workers), "--log", "none", "--security-headers", "off"],
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
    return procs[-1]


def start_pair(procs, tport, uport, workers):
    """bench_app.py on ours and asgi_app.py on uvicorn (uvloop, httptools),
    both without access logs, each on its port; waits until both listen."""
    start_ours(procs, BIN, "bench_app.py", tport, workers)
    procs.append(subprocess.Popen([*SERVER_PIN, "/usr/bin/python3", "-m", "uvicorn", "asgi_app:app", "--host", "127.0.0.1",
                                   "--port", str(uport), "--workers", str(workers), "--loop", "uvloop",
                                   "--http", "httptools", "--no-access-log", "--log-level", "warning"],
                                  cwd=os.path.join(HERE, "apps"), stdout=subprocess.DEVNULL,
                                  stderr=subprocess.DEVNULL))
    for p in (tport, uport):
        wait_port(p)


def start_nginx(procs, tmp, port, workers):
    """nginx answering the three routes' texts from its configuration."""
    conf = os.path.join(tmp, "nginx.conf")
    with open(conf, "w") as f:
        f.write(NGINX_CONF.format(workers=workers, tmp=tmp, port=port, json=EXPECTED["/json"].decode()))
    nginx = shutil.which("nginx") or "/usr/sbin/nginx"
    procs.append(subprocess.Popen([*SERVER_PIN, nginx, "-c", conf, "-p", tmp], stdout=subprocess.DEVNULL,
                                  stderr=subprocess.DEVNULL))
    return procs[-1]


def cpu_count(spec):
    """How many CPUs a taskset list such as 0-3,6 names (all of them without one)."""
    if not spec:
        return os.cpu_count()
    n = 0
    for part in spec.split(","):
        lo, _, hi = part.partition("-")
        n += int(hi or lo) - int(lo) + 1
    return n


def client_seconds():
    """CPU time of the finished load generators so far."""
    r = resource.getrusage(resource.RUSAGE_CHILDREN)
    return r.ru_utime + r.ru_stime


def check(port):
    for path, body in EXPECTED.items():
        got = urllib.request.urlopen(f"http://127.0.0.1:{port}{path}", timeout=10).read()
        if got != body:
            sys.exit(f"app_run.py: {path} on port {port} answered {got!r}, not {body!r}")


def callgrind(a):
    builds = [("tessaran", BIN)] + ([("baseline", a.baseline)] if a.baseline else [])
    app = os.path.join(HERE, "apps", "bench_app.py")
    tmp = tempfile.mkdtemp(prefix="tessaran-app-bench-")
    try:
        for route in ("/hello", "/json", "/await"):
            per = {}
            for name, binary in builds:
                base = callgrind_instructions(binary, app, tmp, [route], a.callgrind, os.path.join(tmp, "cg"))
                more = callgrind_instructions(binary, app, tmp, [route], 2 * a.callgrind, os.path.join(tmp, "cg"))
                per[name] = (more - base) / a.callgrind
            line = f"{route:7} " + "  ".join(f"{name} {v:7.0f}" for name, v in per.items())
            if a.baseline:
                line += f"  tessaran/baseline {per['tessaran'] / per['baseline']:.3f}"
            print(line + "  instructions per request (callgrind, user space, 1 worker)", flush=True)
    finally:
        shutil.rmtree(tmp, ignore_errors=True)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--workers", type=int, default=4)
    ap.add_argument("--seconds", type=int, default=10)
    ap.add_argument("--connections", type=int, default=64)
    ap.add_argument("--threads", type=int,
                    help="client threads (default 4, or fewer when --client-cpus names fewer CPUs)")
    ap.add_argument("--rounds", type=int, default=3)
    ap.add_argument("--baseline", help="another tessaran-server binary (an earlier build) to measure alongside")
    ap.add_argument("--gc-off", action="store_true",
                    help="also ours with the collector switched off (apps/bench_app_gc_off.py)")
    ap.add_argument("--nginx", action="store_true",
                    help="also nginx answering the same texts from its configuration (the floor for the p99)")
    ap.add_argument("--client-cpus", help="CPUs for wrk and h2load (taskset -c)")
    ap.add_argument("--server-cpus", help="CPUs for the servers (taskset -c)")
    ap.add_argument("--callgrind", type=int, default=0, help="requests per route counted under callgrind instead")
    a = ap.parse_args()
    if a.callgrind:
        return callgrind(a)
    if a.client_cpus:
        run.PIN[:] = ["taskset", "-c", a.client_cpus]
    if a.server_cpus:
        SERVER_PIN[:] = ["taskset", "-c", a.server_cpus]
    for tool in ("wrk", "h2load"):
        if not shutil.which(tool):
            sys.exit(f"app_run.py: {tool} is missing: bash scripts/install-deps bench")
    client_cpus = cpu_count(a.client_cpus)
    # Two client threads on one CPU take turns, and each waits out the other's slice.
    if a.threads is None:
        a.threads = min(4, client_cpus)
    tmp = tempfile.mkdtemp(prefix="tessaran-app-bench-")
    tport, uport = free_port(), free_port()
    procs = []
    try:
        start_pair(procs, tport, uport, a.workers)
        targets = [("tessaran", tport), ("uvicorn", uport)]
        servers = {"tessaran": procs[0], "uvicorn": procs[1]}
        if a.baseline:
            targets.append(("baseline", free_port()))
            servers["baseline"] = start_ours(procs, a.baseline, "bench_app.py", targets[-1][1], a.workers)
        if a.gc_off:
            targets.append(("gc-off", free_port()))
            servers["gc-off"] = start_ours(procs, BIN, "bench_app_gc_off.py", targets[-1][1], a.workers)
        if a.nginx:
            targets.append(("nginx", free_port()))
            servers["nginx"] = start_nginx(procs, tmp, targets[-1][1], a.workers)
        for _, port in targets:
            wait_port(port)
            check(port)
        for _, port in targets:
            run_wrk(f"http://127.0.0.1:{port}/hello", 2, a.connections, a.threads)  # warm-up
        runs = {}
        for _ in range(a.rounds):
            for path in EXPECTED:
                for name, port in targets:
                    pid = servers[name].pid
                    cpu0, client0 = cpu_seconds(pid), client_seconds()
                    rps, p99 = run_wrk(f"http://127.0.0.1:{port}{path}", a.seconds, a.connections, a.threads)
                    per_cpu = rps * a.seconds / max(cpu_seconds(pid) - cpu0, 0.01)
                    busy = (client_seconds() - client0) / a.seconds / client_cpus
                    runs.setdefault((path, name, "h1"), []).append((rps, p99, per_cpu, busy))
                client0 = client_seconds()
                rps, p99, _ok = run_h2load(f"http://127.0.0.1:{tport}{path}", a.seconds, a.connections,
                                           a.threads, tmp)
                busy = (client_seconds() - client0) / a.seconds / client_cpus
                runs.setdefault((path, "tessaran", "h2"), []).append((rps, p99, 0.0, busy))
        results = {k: sorted(v)[len(v) // 2] for k, v in runs.items()}
        print(f"app routes, {a.workers} workers, {a.connections} connections, "
              f"median of {a.rounds} rounds of {a.seconds}s; client on {client_cpus} CPUs")
        print(f"{'route':8} {'server':10} {'proto':6} {'req/s':>12} {'p99 ms':>8} {'req/CPU-s':>10} {'client':>7}")
        saturated = False
        for (path, name, proto), (rps, p99, per_cpu, busy) in sorted(results.items()):
            mark = "*" if busy >= CLIENT_SATURATED else ""
            saturated = saturated or bool(mark)
            print(f"{path:8} {name:10} {proto:6} {rps:12.0f} {p99:8.2f} {per_cpu:10.0f} {busy:6.0%}{mark}")
        if saturated:
            print(f"* the client kept {CLIENT_SATURATED:.0%} or more of its CPUs busy: that p99 holds its own "
                  "waits for a CPU (give it more with --client-cpus)")
        for path in EXPECTED:
            t = results[(path, "tessaran", "h1")]
            for other, _ in targets[1:]:
                o = results[(path, other, "h1")]
                print(f"{path}: tessaran/{other} req/s {t[0] / o[0]:.2f}, p99 {t[1]:.2f} ms vs {o[1]:.2f} ms, "
                      f"req per server CPU second {t[2] / o[2]:.2f}")
    finally:
        stop_all(procs)
        shutil.rmtree(tmp, ignore_errors=True)


if __name__ == "__main__":
    main()
