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
pins the load generators: one single-threaded client per CPU, each pinned
to its own, the connections shared out (`--one-client`: one wrk or h2load
of --threads threads on them all). HTTP/1.1 then goes by `h1load` (built
from h1load.cpp; `--client wrk` for wrk), which spends less CPU per request
than wrk, so it takes fewer CPUs to keep 4 workers busy. `--sizes 1k`
measures one file only. `--close` makes every HTTP/1.1 request say
Connection: close (by wrk): req/s is then connections per second.
Beside each server's CPU per request, `client` is the CPU per request of
the load generator (user and system) while it measured that server, and
`busy` the CPUs each kept busy (server/client): a client near its CPU
count is what bounds req/s, and then no server can show a lead.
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
# When set (run.py's --client-cpus), the load is split over one client
# process per CPU, each pinned to its own: one wrk of four threads under
# taskset has its threads moved between the CPUs and woken on others', and
# costs 10-15% more CPU per request.
SPLIT = []
LATENCY_LUA = os.path.join(os.path.dirname(os.path.abspath(__file__)), "latency.lua")
# The HTTP/1.1 client of a split load: bench/server/h1load.cpp, which costs
# about a sixth less CPU per 1 KiB answer than wrk and two fifths less per
# 100 KiB one (one write and, for a small answer, one read a request).
H1LOAD = os.path.join(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))), "build", "release",
                      "bench", "server", "h1load")
CLIENT = ["h1load"]
# Headers every wrk request carries (--close: Connection: close).
HEADERS = []


def cpu_list(text):
    cpus = []
    for part in text.split(","):
        lo, _, hi = part.partition("-")
        cpus += range(int(lo), int(hi or lo) + 1)
    return cpus


def shares(total, n):
    """total split into n near-equal parts, none empty."""
    n = max(1, min(n, total))
    return [total // n + (1 if i < total % n else 0) for i in range(n)]


def p99_of(counts):
    """The 99th percentile of {value: count}."""
    total = sum(counts.values())
    seen = 0
    for v in sorted(counts):
        seen += counts[v]
        if seen >= total * 0.99:
            return v
    return float("nan")


def run_wrk(url, seconds, conns, threads):
    if SPLIT:
        return run_wrk_split(url, seconds, conns)
    out = subprocess.run([*PIN, "wrk", "-t", str(threads), "-c", str(conns), "-d", f"{seconds}s", *HEADERS, "--latency",
                          url],
                         capture_output=True, text=True, check=True).stdout
    rps = float(re.search(r"Requests/sec:\s+([\d.]+)", out).group(1))
    p99 = to_ms(re.search(r"\s99%\s+(\S+)", out).group(1))
    return rps, p99


def run_wrk_split(url, seconds, conns):
    """One single-threaded client per CPU of SPLIT (h1load, or wrk with
    --client wrk), the connections shared out; req/s summed, p99 of the
    merged latencies."""
    if CLIENT[0] == "h1load":
        cmd = lambda n: [H1LOAD, "-c", str(n), "-d", str(seconds), url]  # noqa: E731
    else:
        cmd = lambda n: ["wrk", "-t", "1", "-c", str(n), "-d", f"{seconds}s", *HEADERS, "-s", LATENCY_LUA,  # noqa: E731
                         url]
    procs = [subprocess.Popen(["taskset", "-c", str(cpu), *cmd(n)], stdout=subprocess.PIPE, text=True)
             for cpu, n in zip(SPLIT, shares(conns, len(SPLIT)))]
    rps, lat = 0.0, {}
    for p in procs:
        out = p.communicate()[0]
        if p.returncode != 0:
            raise RuntimeError(f"{CLIENT[0]} failed:\n{out}")
        if CLIENT[0] == "h1load":
            got = dict(re.findall(r"^(requests|errors|seconds) (\S+)$", out, re.M))
            if int(got["errors"]):
                raise RuntimeError(f"h1load: {got['errors']} answers were not 2xx or the connection closed")
            rps += int(got["requests"]) / float(got["seconds"])
        else:
            rps += float(re.search(r"Requests/sec:\s+([\d.]+)", out).group(1))
        for v, n in re.findall(r"^lat (\d+) (\d+)$", out, re.M):
            lat[int(v)] = lat.get(int(v), 0) + int(n)
    return rps, p99_of(lat) / 1000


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
    if SPLIT:
        return run_h2load_split(url, seconds, conns, tmp)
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


def run_h2load_split(url, seconds, conns, tmp):
    """One single-threaded h2load per CPU of SPLIT, as run_wrk_split."""
    runs = []
    for i, (cpu, n) in enumerate(zip(SPLIT, shares(conns, len(SPLIT)))):
        log = os.path.join(tmp, f"h2load.{i}.log")
        runs.append((log, subprocess.Popen(["taskset", "-c", str(cpu), "h2load", "-D", str(seconds), "-c", str(n), "-m",
                                            "10", "-t", "1", "--log-file", log, url],
                                           stdout=subprocess.PIPE, text=True)))
    rps, ok, times = 0.0, 0, []
    for log, p in runs:
        out = p.communicate()[0]
        if p.returncode != 0:
            raise RuntimeError(f"h2load failed:\n{out}")
        rps += float(re.search(r"finished in [\d.]+\w+, ([\d.]+) req/s", out).group(1))
        m = re.search(r"(\d+) 2xx", out)
        ok += int(m.group(1)) if m else 0
        with open(log) as f:
            times += [int(parts[2]) for parts in map(str.split, f) if len(parts) >= 3]
    times.sort()
    p99 = times[int(len(times) * 0.99) - 1] / 1000 if times else float("nan")
    return rps, p99, ok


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
    ap.add_argument("--client-cpus", help="CPUs for wrk and h2load: one single-threaded client process pinned to "
                    "each (taskset -c)")
    ap.add_argument("--one-client", action="store_true",
                    help="with --client-cpus: one wrk or h2load of --threads threads on all of them instead")
    ap.add_argument("--client", choices=("h1load", "wrk"), default="h1load",
                    help="the HTTP/1.1 client of a split load (default h1load, built with the release build)")
    ap.add_argument("--server-cpus", help="CPUs for the servers (taskset -c)")
    ap.add_argument("--close", action="store_true",
                    help="HTTP/1.1 requests say Connection: close, so each costs a connection (by wrk; req/s is "
                    "connections per second, cpu us/req per connection); no HTTP/2 case")
    ap.add_argument("--baseline", help="another tessaran-server binary (an earlier build) to measure alongside")
    a = ap.parse_args()
    need("wrk", "h2load", "nginx", "h2o")
    if a.close:
        HEADERS[:] = ["-H", "Connection: close"]
        a.client = "wrk"  # h1load keeps its connections
    if a.client_cpus:
        PIN[:] = ["taskset", "-c", a.client_cpus]
        if not a.one_client:
            SPLIT[:] = cpu_list(a.client_cpus)
            CLIENT[0] = a.client
            if a.client == "h1load" and not os.path.exists(H1LOAD):
                raise SystemExit(f"{H1LOAD} is missing: build the release preset")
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
                    if a.close:
                        continue
                    runs.setdefault((size, "h2c", name), []).append(with_cpu(
                        pid, a.seconds, lambda: run_h2load(f"http://127.0.0.1:{h2}/{path}", a.seconds, a.h2_clients,
                                                           a.threads, tmp)))
    order = [name for name, _, _, _ in peers.targets]
    results = {key: sorted(rs)[len(rs) // 2] for key, rs in runs.items()}
    cpu = {key: sorted(r[2] for r in rs)[len(rs) // 2] for key, rs in runs.items()}
    client = {key: sorted(r[3] for r in rs)[len(rs) // 2] for key, rs in runs.items()}
    print(f"static files, {a.workers} workers, median of {a.rounds} rounds of {a.seconds}s "
          f"(h2c: {a.h2_clients} clients x 10 streams)")
    print(f"{'file':5} {'proto':8} {'server':10} {'req/s':>10} {'p99 ms':>8} {'cpu us/req':>10} {'client':>7} "
          f"{'busy':>9}  ratios ours/peer (req/s; cpu per request)")
    cases = sorted({(size, proto) for size, proto, _ in results}, key=lambda k: (sizes.index(k[0]), k[1]))
    for size, proto in cases:
        for name in order:
            rps, p99 = results[(size, proto, name)][:2]
            us = cpu[(size, proto, name)]
            ratios = ""
            if name not in peers.peer_names:
                ratios = "  ".join(f"{rps / results[(size, proto, peer)][0]:.2f}x "
                                   f"{us / cpu[(size, proto, peer)]:.2f}x {peer}" for peer in peers.peer_names)
            cl = client[(size, proto, name)]
            busy = f"{us * rps / 1e6:.1f}/{cl * rps / 1e6:.1f}"
            print(f"{size:5} {proto:8} {name:10} {rps:10.0f} {p99:8.2f} {us:10.1f} {cl:7.1f} {busy:>9}  {ratios}")


if __name__ == "__main__":
    main()
