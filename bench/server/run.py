#!/usr/bin/python3
"""Static-file throughput and p99 latency: tessaran-server --serve against
nginx and h2o with equivalent configurations, in the same run, on loopback.

    /usr/bin/python3 bench/server/run.py [--workers 4] [--seconds 5] [--rounds 3]

Needs the release build and `scripts/install-deps bench` (wrk, nginx, h2o,
h2load). All servers: 4 workers, keep-alive, no access log, no added
headers, files revalidated once a second. Two files, 1 KiB and 100 KiB;
HTTP/1.1 by wrk at 64 and 256 connections, HTTP/2 (prior knowledge) by
h2load, 64 clients with 10 streams each. The servers are measured in
alternation over several rounds and the median of each is reported, so load
from elsewhere on the machine falls on all alike. `--client-cpus 4-7`
pins the load generators (taskset), `--sizes 1k` measures one file only.
Beside each server's CPU per request, `client` is the CPU per request of
the load generator (user and system) while it measured that server.
"""
import argparse
import os
import re
import resource
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from peers import Peers, cpu_seconds, need  # noqa: E402


def to_ms(text):
    m = re.match(r"([\d.]+)(us|ms|s)", text)
    v, unit = float(m.group(1)), m.group(2)
    return v / 1000 if unit == "us" else v * 1000 if unit == "s" else v


PIN = []


def run_wrk(url, seconds, conns, threads):
    out = subprocess.run([*PIN, "wrk", "-t", str(threads), "-c", str(conns), "-d", f"{seconds}s", "--latency", url],
                         capture_output=True, text=True, check=True).stdout
    rps = float(re.search(r"Requests/sec:\s+([\d.]+)", out).group(1))
    p99 = to_ms(re.search(r"\s99%\s+(\S+)", out).group(1))
    return rps, p99


def client_seconds():
    r = resource.getrusage(resource.RUSAGE_CHILDREN)
    return r.ru_utime + r.ru_stime


def with_cpu(pid, seconds, run):
    """run() as (req/s, p99, ...), the server's and the load generator's
    CPU microseconds per request. When the client's CPUs are the ones that
    are full, the client's cost per request is what bounds req/s."""
    before, client_before = cpu_seconds(pid), client_seconds()
    got = run()
    used, client_used = cpu_seconds(pid) - before, client_seconds() - client_before
    n = max(got[0] * seconds, 1)
    return got[0], got[1], used * 1e6 / n, client_used * 1e6 / n


def run_h2load(url, seconds, conns, threads, tmp):
    log = os.path.join(tmp, "h2load.log")
    out = subprocess.run([*PIN, "h2load", "-D", str(seconds), "-c", str(conns), "-m", "10", "-t", str(threads),
                          "--log-file", log, url], capture_output=True, text=True, check=True).stdout
    rps = float(re.search(r"finished in [\d.]+\w+, ([\d.]+) req/s", out).group(1))
    ok = re.search(r"(\d+) 2xx", out)
    times = []
    with open(log) as f:
        for line in f:
            parts = line.split()
            if len(parts) >= 3:
                times.append(int(parts[2]))
    times.sort()
    p99 = times[int(len(times) * 0.99) - 1] / 1000 if times else float("nan")
    return rps, p99, int(ok.group(1)) if ok else 0


FILES = {"1k": "index.html", "100k": "f100k.bin"}


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--workers", type=int, default=4)
    ap.add_argument("--seconds", type=int, default=5)
    ap.add_argument("--connections", default="64,256", help="HTTP/1.1 connection counts")
    ap.add_argument("--h2-clients", type=int, default=64)
    ap.add_argument("--threads", type=int, default=4)
    ap.add_argument("--rounds", type=int, default=3)
    ap.add_argument("--sizes", default="1k,100k")
    ap.add_argument("--client-cpus", help="CPUs for wrk and h2load (taskset -c)")
    ap.add_argument("--server-cpus", help="CPUs for the servers (taskset -c)")
    ap.add_argument("--baseline", help="another tessaran-server binary (an earlier build) to measure alongside")
    a = ap.parse_args()
    need("wrk", "h2load", "nginx", "h2o")
    if a.client_cpus:
        PIN[:] = ["taskset", "-c", a.client_cpus]
    sizes = a.sizes.split(",")
    conns = [int(c) for c in a.connections.split(",")]
    with Peers(a.workers, {"f100k.bin": os.urandom(100 * 1024)}, baseline=a.baseline, h2o=True,
               pin=["taskset", "-c", a.server_cpus] if a.server_cpus else ()) as peers:
        tmp = peers.tmp
        runs = {}
        targets = [(name, h1, h2, proc.pid) for name, h1, h2, proc in peers.targets]
        for _, h1, _, _ in targets:
            run_wrk(f"http://127.0.0.1:{h1}/index.html", 2, 64, a.threads)  # warm-up
        for _ in range(a.rounds):
            for size in sizes:
                path = FILES[size]
                for name, h1, h2, pid in targets:
                    for c in conns:
                        runs.setdefault((size, f"h1 c{c}", name), []).append(with_cpu(
                            pid, a.seconds, lambda: run_wrk(f"http://127.0.0.1:{h1}/{path}", a.seconds, c, a.threads)))
                    runs.setdefault((size, "h2c", name), []).append(with_cpu(
                        pid, a.seconds, lambda: run_h2load(f"http://127.0.0.1:{h2}/{path}", a.seconds, a.h2_clients,
                                                           a.threads, tmp)))
    order = [name for name, _, _, _ in peers.targets]
    results = {key: sorted(rs)[len(rs) // 2] for key, rs in runs.items()}
    cpu = {key: sorted(r[2] for r in rs)[len(rs) // 2] for key, rs in runs.items()}
    client = {key: sorted(r[3] for r in rs)[len(rs) // 2] for key, rs in runs.items()}
    print(f"static files, {a.workers} workers, median of {a.rounds} rounds of {a.seconds}s "
          f"(h2c: {a.h2_clients} clients x 10 streams)")
    print(f"{'file':5} {'proto':8} {'server':10} {'req/s':>10} {'p99 ms':>8} {'cpu us/req':>10} {'client':>7}  "
          f"ratios ours/peer (req/s; cpu per request)")
    cases = sorted({(size, proto) for size, proto, _ in results}, key=lambda k: (sizes.index(k[0]), k[1]))
    for size, proto in cases:
        for name in order:
            rps, p99 = results[(size, proto, name)][:2]
            us = cpu[(size, proto, name)]
            ratios = ""
            if name not in peers.peer_names:
                ratios = "  ".join(f"{rps / results[(size, proto, peer)][0]:.2f}x "
                                   f"{us / cpu[(size, proto, peer)]:.2f}x {peer}" for peer in peers.peer_names)
            print(f"{size:5} {proto:8} {name:10} {rps:10.0f} {p99:8.2f} {us:10.1f} {client[(size, proto, name)]:7.1f}  "
                  f"{ratios}")


if __name__ == "__main__":
    main()
