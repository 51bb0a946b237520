#!/usr/bin/python3
"""Server CPU per request under a fixed amount of work, for builds side by
side: steadier than requests/s on a shared machine, since the count of
requests does not depend on what else runs.

    /usr/bin/python3 bench/server/cpu_per_request.py [--baseline OLD_BINARY] [--requests 200000]
        [--workers 1] [--server-cpus 0] [--client-cpus 4-7] [--rounds 3] [--sizes 1k,100k]
        [--strace] [--callgrind N] [--bin BINARY]

Each build serves the same folder (`tessaran-server --serve`, no log, no
added headers); h2load sends exactly --requests requests for a 1 KiB and a
100 KiB file, over HTTP/1.1 (64 connections, one request at a time each) and
h2c (64 clients x 10 streams). The server's user + system CPU time over the
load, divided by the requests, is its CPU microseconds per request; the
builds take turns in each round and the median is reported. `--strace`
counts the server's system calls per request (strace -c -f, a smaller load);
`--callgrind N` counts the instructions per request in user space of one
worker under valgrind for N requests (after as many to warm up, whose
count is subtracted).
"""
import argparse
import os
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from peers import BIN, cpu_split, need, process_tree  # noqa: E402

FILES = {"1k": "index.html", "100k": "f100k.bin"}


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_port(port, timeout=10.0):
    end = time.time() + timeout
    while time.time() < end:
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=0.2):
                return
        except OSError:
            time.sleep(0.05)
    raise RuntimeError(f"nothing listens on {port}")


def start(binary, site, workers, pin, wrap=()):
    port = free_port()
    proc = subprocess.Popen([*wrap, *pin, binary, "--serve", site, "--addr", f"127.0.0.1:{port}", "--workers",
                             str(workers), "--log", "none", "--security-headers", "off"],
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    wait_port(port, 60 if wrap else 10)
    return proc, port


def stop(proc, children=False):
    if children:  # strace: the server under it stops, then strace writes its counts
        for p in process_tree(proc.pid):
            if p != proc.pid:
                try:
                    os.kill(p, 15)
                except OSError:
                    pass
    else:
        proc.terminate()
    try:
        proc.wait(30)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait()


def h2load(pin, url, requests, h1, clients=64):
    args = [*pin, "h2load", "-n", str(requests), "-c", str(clients), "-t", "2"]
    args += ["--h1"] if h1 else ["-m", "10"]
    out = subprocess.run([*args, url], capture_output=True, text=True, check=True).stdout
    ok = int(re.search(r"(\d+) 2xx", out).group(1))
    if ok != requests:
        raise RuntimeError(f"{ok} of {requests} answered 2xx:\n{out}")


def make_site(tmp):
    site = os.path.join(tmp, "site")
    os.mkdir(site)
    with open(os.path.join(site, "index.html"), "wb") as f:
        f.write(b"<!doctype html>" + b"x" * (1024 - 16) + b"\n")
    with open(os.path.join(site, "f100k.bin"), "wb") as f:
        f.write(os.urandom(100 * 1024))
    return site


def cpu_per_request(binary, site, a, pin, url_path, h1):
    proc, port = start(binary, site, a.workers, pin)
    try:
        url = f"http://127.0.0.1:{port}/{url_path}"
        h2load(a.client_pin, url, 2000, h1)  # warm-up
        u0, s0 = cpu_split(proc.pid)
        h2load(a.client_pin, url, a.requests, h1)
        u1, s1 = cpu_split(proc.pid)
        return (u1 - u0 + s1 - s0) * 1e6 / a.requests, (u1 - u0) * 1e6 / a.requests
    finally:
        stop(proc)


def syscalls_per_request(binary, site, a, pin, url_path, h1, tmp):
    out = os.path.join(tmp, "strace.txt")
    n = max(a.requests // 10, 1000)
    proc, port = start(binary, site, a.workers, pin, wrap=("strace", "-c", "-f", "-o", out))
    try:
        h2load(a.client_pin, f"http://127.0.0.1:{port}/{url_path}", n, h1)
    finally:
        stop(proc, children=True)
    calls = {}
    with open(out) as f:
        for line in f:
            p = line.split()
            if len(p) >= 5 and p[-1] != "total" and p[3].isdigit():
                calls[p[-1]] = int(p[3])
    top = sorted(calls.items(), key=lambda kv: -kv[1])[:6]
    total = sum(calls.values())
    return total / n, ", ".join(f"{k} {v / n:.2f}" for k, v in top)


def instructions(binary, site, a, url_path, h1, tmp, count):
    out = os.path.join(tmp, f"cg.{time.time_ns()}")
    proc, port = start(binary, site, 1, [], wrap=("valgrind", "--tool=callgrind", f"--callgrind-out-file={out}"))
    try:
        h2load(a.client_pin, f"http://127.0.0.1:{port}/{url_path}", count, h1, clients=16)
    finally:
        stop(proc)
    total = 0
    with open(out) as f:
        for line in f:
            if line.startswith("summary:") or line.startswith("totals:"):
                total = int(line.split()[1])
    os.unlink(out)
    return total


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--bin", default=BIN, help="the tessaran-server binary measured (default: the release build)")
    ap.add_argument("--baseline", help="an earlier tessaran-server binary, measured alongside")
    ap.add_argument("--requests", type=int, default=200000)
    ap.add_argument("--workers", type=int, default=1)
    ap.add_argument("--rounds", type=int, default=3)
    ap.add_argument("--sizes", default="1k,100k")
    ap.add_argument("--protos", default="h1,h2c")
    ap.add_argument("--server-cpus", default="0")
    ap.add_argument("--client-cpus", default="4-7")
    ap.add_argument("--strace", action="store_true")
    ap.add_argument("--callgrind", type=int, default=0, help="requests counted under callgrind")
    a = ap.parse_args()
    need("h2load")
    pin = ["taskset", "-c", a.server_cpus] if a.server_cpus else []
    a.client_pin = ["taskset", "-c", a.client_cpus] if a.client_cpus else []
    builds = [("this", a.bin)] + ([("baseline", a.baseline)] if a.baseline else [])
    cases = [(s, p) for s in a.sizes.split(",") for p in a.protos.split(",")]
    tmp = tempfile.mkdtemp(prefix="cpureq-")
    try:
        site = make_site(tmp)
        cpu = {}
        for r in range(a.rounds):
            for size, proto in cases:
                for name, binary in (builds if r % 2 == 0 else builds[::-1]):
                    cpu.setdefault((size, proto, name), []).append(
                        cpu_per_request(binary, site, a, pin, FILES[size], proto == "h1"))
        print(f"server CPU per request, {a.workers} worker(s), {a.requests} requests, median of {a.rounds} "
              f"(h1: 64 connections; h2c: 64 clients x 10 streams)")
        for size, proto in cases:
            for name, binary in builds:
                rs = sorted(cpu[(size, proto, name)])
                med, user = rs[len(rs) // 2]
                line = (f"{size:5} {proto:4} {name:9} cpu {med:6.2f} us/req, user {user:5.2f}  "
                        f"(all: {', '.join(f'{x:.2f}' for x, _ in rs)})")
                if name != "this":
                    mine = sorted(cpu[(size, proto, 'this')])[len(rs) // 2][0]
                    line += f"  this/baseline {mine / med:.3f}"
                if a.strace:
                    per, top = syscalls_per_request(binary, site, a, pin, FILES[size], proto == "h1", tmp)
                    line += f"\n{'':20} syscalls {per:.2f}/req: {top}"
                if a.callgrind:
                    n = a.callgrind
                    base = instructions(binary, site, a, FILES[size], proto == "h1", tmp, n)
                    more = instructions(binary, site, a, FILES[size], proto == "h1", tmp, 2 * n)
                    line += f"\n{'':20} instructions {(more - base) / n:.0f}/req (callgrind, user space)"
                print(line, flush=True)
    finally:
        shutil.rmtree(tmp, ignore_errors=True)


if __name__ == "__main__":
    main()
