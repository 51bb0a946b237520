#!/usr/bin/python3
"""The country database's two costs, in one run:

1. bench_geo: CountryDb::country_of from 4 threads on a database of 500,000
   networks (written by tests/geo/write_mmdb.pl), against bare libmaxminddb
   lookups on the same file; goal at least 10 M lookups/s in total.
2. A 1 KiB static file by wrk (4 workers, keep-alive, each request with an
   x-forwarded-for picked from 1,000 placed addresses, --trust-proxy on both
   sides): without an allow-list, and with --allow-countries (every country
   of the database, so every answer is still the file) and --geo-db. The two
   servers run in alternation over several rounds; medians are reported.
   Goal: the allow check costs under 2 % of the requests per second.

    /usr/bin/python3 bench/geo/run.py [--seconds 5] [--rounds 5] [--bin SERVER]
"""
import argparse
import json
import os
import random
import re
import socket
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.realpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
BIN = os.path.join(ROOT, "build", "release", "server", "tessaran-server")
BENCH = os.path.join(ROOT, "build", "release", "bench", "geo", "bench_geo")
WRITER = os.path.join(ROOT, "tests", "geo", "write_mmdb.pl")
NETWORKS = 500_000
CODES = ("AD AT BE BG CH CY CZ DE DK EE ES FI FR GB GR HR HU IE IS IT LI LT LU LV MT NL NO PL PT RO SE SI SK US CA "
         "MX BR AR JP KR CN IN AU NZ ZA EG MA").split()


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_port(port, proc):
    for _ in range(200):
        try:
            socket.create_connection(("127.0.0.1", port), timeout=1).close()
            return
        except OSError:
            if proc.poll() is not None:
                raise RuntimeError("the server ended")
            time.sleep(0.05)
    raise RuntimeError("the server did not listen")


def wrk(port, seconds, script):
    out = subprocess.run(["wrk", "-t", "4", "-c", "64", "-d", f"{seconds}s", "-s", script,
                          f"http://127.0.0.1:{port}/file.txt"], capture_output=True, text=True, check=True).stdout
    if "Non-2xx" in out:
        raise RuntimeError("answers other than 200:\n" + out)
    return float(re.search(r"Requests/sec:\s+([\d.]+)", out).group(1))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--seconds", type=int, default=5)
    ap.add_argument("--rounds", type=int, default=5)
    ap.add_argument("--bin", default=BIN, help="the server to measure (another build, for a before/after)")
    a = ap.parse_args()
    tmp = tempfile.mkdtemp(prefix="geo_bench_")
    db = os.path.join(tmp, "countries.mmdb")
    subprocess.run(["perl", WRITER, db], input=json.dumps({"ip_version": 6, "generate": NETWORKS}).encode(),
                   check=True)
    print(subprocess.run([BENCH, db, "4", "3", str(NETWORKS)], capture_output=True, text=True, check=True).stdout)

    site = os.path.join(tmp, "site")
    os.mkdir(site)
    with open(os.path.join(site, "file.txt"), "wb") as f:
        f.write(b"x" * 1024)
    step = (1 << 24) // NETWORKS
    rng = random.Random(48)
    addrs = []
    for _ in range(1000):
        n = rng.randrange(NETWORKS) * step
        addrs.append(f"{n >> 16 & 255}.{n >> 8 & 255}.{n & 255}.{rng.randrange(256)}")
    script = os.path.join(tmp, "forwarded.lua")
    with open(script, "w") as f:
        f.write("local addrs = {" + ",".join(f'"{x}"' for x in addrs) + "}\n"
                "request = function()\n"
                "  wrk.headers['x-forwarded-for'] = addrs[math.random(#addrs)]\n"
                "  return wrk.format()\nend\n")
    common = ["--serve", site, "--workers", "4", "--log", "none", "--trust-proxy", "--security-headers", "off"]
    sides = {"plain": [], "allow": ["--allow-countries", ",".join(CODES), "--geo-db", db]}
    results = {k: [] for k in sides}
    for _ in range(a.rounds):
        for name, extra in sides.items():
            port = free_port()
            p = subprocess.Popen([a.bin, *common, *extra, "--addr", f"127.0.0.1:{port}"], stdout=subprocess.DEVNULL,
                                 stderr=subprocess.DEVNULL)
            try:
                wait_port(port, p)
                results[name].append(wrk(port, a.seconds, script))
            finally:
                p.send_signal(2)
                p.wait(timeout=30)
    plain, allow = statistics.median(results["plain"]), statistics.median(results["allow"])
    print(f"static file, no allow-list:       {plain:,.0f} requests/s (median of {a.rounds})")
    print(f"static file, --allow-countries:   {allow:,.0f} requests/s (median of {a.rounds})")
    print(f"cost of the allow check: {100 * (1 - allow / plain):.2f} %")


if __name__ == "__main__":
    sys.exit(main())
