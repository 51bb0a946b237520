#!/usr/bin/python3
"""WebSocket echo round trips: many clients, each sending a small text
message and waiting for its echo, on tessaran-server (apps/ws_app.py)
against the same echo as an ASGI app on uvicorn with websockets
(apps/asgi_ws.py), in the same run, on loopback.

    /usr/bin/python3 bench/server/ws_run.py [--workers 2] [--clients 200] [--seconds 8]
        [--baseline OTHER_BINARY] [--rounds 3] [--server-cpus 0-3] [--client-cpus 4-6]

Needs the release build, `scripts/install-deps bench` (uvicorn, uvloop) and
the Node ws client that install-deps puts in tests/server/node. The load is
--procs Node processes (ws_load.js) sharing the clients; every echo is
checked against what was sent, so a fast wrong answer fails. Both servers
run --workers workers without an access log; rounds alternate between the
servers (and --baseline, an earlier build of ours); medians are reported
with the ratios. Besides round trips per second (which the shared
machine's load moves), the servers' own CPU time per round gives round
trips per server CPU second, the steadier figure. --server-cpus and
--client-cpus pin the servers and the Node clients (taskset), so that on a
shared machine the two sides do not take each other's CPUs.
"""
import argparse
import json
import os
import statistics
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from peers import BIN, cpu_seconds, free_port, stop_all, wait_port  # noqa: E402

LOAD = os.path.join(HERE, "ws_load.js")
SERVER_PIN = []  # taskset prefix for the servers (--server-cpus)
CLIENT_PIN = []  # and for the Node clients (--client-cpus)


def load(port, clients, seconds, procs):
    share = [clients // procs + (1 if i < clients % procs else 0) for i in range(procs)]
    runs = [subprocess.Popen([*CLIENT_PIN, "node", LOAD, f"ws://127.0.0.1:{port}/echo", str(n), str(seconds)],
                             stdout=subprocess.PIPE, text=True) for n in share]
    got = []
    for p in runs:
        out, _ = p.communicate(timeout=seconds + 60)
        if p.returncode != 0:
            sys.exit(f"ws_run.py: the load on port {port} failed")
        got.append(json.loads(out))
    if any(g["bad"] for g in got):
        sys.exit(f"ws_run.py: port {port} echoed something else than was sent")
    rps = sum(g["rps"] for g in got)
    p99 = max(g["p99"] for g in got)
    return rps, p99


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--workers", type=int, default=2)
    ap.add_argument("--clients", type=int, default=200)
    ap.add_argument("--seconds", type=int, default=8)
    ap.add_argument("--procs", type=int, default=2)
    ap.add_argument("--rounds", type=int, default=3)
    ap.add_argument("--baseline", help="another tessaran-server binary (an earlier build) to measure alongside")
    ap.add_argument("--server-cpus", help="CPUs for the servers (taskset -c)")
    ap.add_argument("--client-cpus", help="CPUs for the Node clients (taskset -c)")
    a = ap.parse_args()
    if a.server_cpus:
        SERVER_PIN[:] = ["taskset", "-c", a.server_cpus]
    if a.client_cpus:
        CLIENT_PIN[:] = ["taskset", "-c", a.client_cpus]
    tport, uport, bport = free_port(), free_port(), free_port()
    procs = []

    def ours(binary, port):
        procs.append(subprocess.Popen([*SERVER_PIN, binary, os.path.join(HERE, "apps", "ws_app.py"), "--addr", f"127.0.0.1:{port}",
                                       "--workers", str(a.workers), "--log", "none"],
                                      stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
    try:
        ours(BIN, tport)
        procs.append(subprocess.Popen([*SERVER_PIN, "/usr/bin/python3", "-m", "uvicorn", "asgi_ws:app", "--host", "127.0.0.1",
                                       "--port", str(uport), "--workers", str(a.workers), "--loop", "uvloop",
                                       "--ws", "websockets", "--no-access-log", "--log-level", "warning"],
                                      cwd=os.path.join(HERE, "apps"), stdout=subprocess.DEVNULL,
                                      stderr=subprocess.DEVNULL))
        targets = [("tessaran", tport, procs[0]), ("uvicorn", uport, procs[1])]
        if a.baseline:
            ours(a.baseline, bport)
            targets.append(("baseline", bport, procs[2]))
        for _, p, _ in targets:
            wait_port(p)
        results = {name: [] for name, _, _ in targets}
        for r in range(a.rounds):
            for name, port, proc in targets:
                cpu0 = cpu_seconds(proc.pid)
                rps, p99 = load(port, a.clients, a.seconds, a.procs)
                per_cpu = rps * a.seconds / max(cpu_seconds(proc.pid) - cpu0, 0.01)
                results[name].append((rps, p99, per_cpu))
                print(f"round {r + 1} {name}: {rps:,.0f} round trips/s, p99 {p99:.2f} ms, "
                      f"{per_cpu:,.0f} per server CPU s", flush=True)
        med = {k: [statistics.median(x[i] for x in v) for i in range(3)] for k, v in results.items()}
        t, u = med["tessaran"], med["uvicorn"]
        print(f"median tessaran {t[0]:,.0f}/s p99 {t[1]:.2f} ms {t[2]:,.0f}/CPU s; "
              f"uvicorn {u[0]:,.0f}/s p99 {u[1]:.2f} ms {u[2]:,.0f}/CPU s; "
              f"ratio {t[0] / u[0]:.2f}x round trips/s, {t[2] / u[2]:.2f}x per CPU s")
        if a.baseline:
            b = med["baseline"]
            print(f"median baseline {b[0]:,.0f}/s p99 {b[1]:.2f} ms {b[2]:,.0f}/CPU s; "
                  f"tessaran/baseline {t[0] / b[0]:.2f}x round trips/s, {t[2] / b[2]:.2f}x per CPU s")
    finally:
        stop_all(procs)


if __name__ == "__main__":
    main()
