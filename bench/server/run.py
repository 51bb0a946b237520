#!/usr/bin/python3
"""Static-file throughput and p99 latency: tessaran-server --serve against
nginx with an equivalent configuration, in the same run, on loopback.

    /usr/bin/python3 bench/server/run.py [--workers 4] [--seconds 10]

Needs the release build and `scripts/install-deps bench` (wrk, nginx, h2load).
Both servers: 4 workers, keep-alive, no access log, no added headers, one
1 KiB file, files revalidated once a second. HTTP/1.1 by wrk, HTTP/2 (prior
knowledge) by h2load. The servers are measured in alternation over several
rounds and the median of each is reported, so load from elsewhere on the
machine falls on both alike.
"""
import argparse
import os
import re
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from peers import Peers, need  # noqa: E402


def to_ms(text):
    m = re.match(r"([\d.]+)(us|ms|s)", text)
    v, unit = float(m.group(1)), m.group(2)
    return v / 1000 if unit == "us" else v * 1000 if unit == "s" else v


def run_wrk(url, seconds, conns, threads):
    out = subprocess.run(["wrk", "-t", str(threads), "-c", str(conns), "-d", f"{seconds}s", "--latency", url],
                         capture_output=True, text=True, check=True).stdout
    rps = float(re.search(r"Requests/sec:\s+([\d.]+)", out).group(1))
    p99 = to_ms(re.search(r"\s99%\s+(\S+)", out).group(1))
    return rps, p99


def run_h2load(url, seconds, conns, threads, tmp):
    log = os.path.join(tmp, "h2load.log")
    out = subprocess.run(["h2load", "-D", str(seconds), "-c", str(conns), "-m", "10", "-t", str(threads),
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


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--workers", type=int, default=4)
    ap.add_argument("--seconds", type=int, default=10)
    ap.add_argument("--connections", type=int, default=64)
    ap.add_argument("--threads", type=int, default=4)
    ap.add_argument("--rounds", type=int, default=3)
    ap.add_argument("--baseline", help="another tessaran-server binary (an earlier build) to measure alongside")
    a = ap.parse_args()
    need("wrk", "h2load", "nginx")
    with Peers(a.workers, baseline=a.baseline) as peers:
        tmp = peers.tmp
        runs = {}
        targets = [(name, h1, h2) for name, h1, h2, _ in peers.targets]
        for _, h1, _ in targets:
            run_wrk(f"http://127.0.0.1:{h1}/index.html", 2, a.connections, a.threads)  # warm-up
        for _ in range(a.rounds):
            for name, h1, h2 in targets:
                runs.setdefault((name, "h1"), []).append(
                    run_wrk(f"http://127.0.0.1:{h1}/index.html", a.seconds, a.connections, a.threads))
                rps, p99, _ok = run_h2load(f"http://127.0.0.1:{h2}/index.html", a.seconds, a.connections,
                                           a.threads, tmp)
                runs.setdefault((name, "h2"), []).append((rps, p99))
    results = {}
    order = [name for name, _, _, _ in peers.targets]
    for key in sorted(runs, key=lambda k: (k[1], order.index(k[0]))):
        rs = sorted(runs[key])
        results[key] = rs[len(rs) // 2]
    print(f"static 1 KiB file, {a.workers} workers, {a.connections} connections, "
          f"median of {a.rounds} rounds of {a.seconds}s")
    print(f"{'server':10} {'proto':6} {'req/s':>12} {'p99 ms':>8}")
    for (name, proto), (rps, p99) in results.items():
        print(f"{name:10} {proto:6} {rps:12.0f} {p99:8.2f}")
    for proto in ("h1", "h2"):
        for name in order[:-1]:
            ratio = results[(name, proto)][0] / results[("nginx", proto)][0]
            print(f"ratio {name}/nginx {proto}: {ratio:.2f}")


if __name__ == "__main__":
    main()
