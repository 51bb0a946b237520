#!/usr/bin/python3
"""Resident memory under bursts of connections: tessaran-server --serve
against nginx, side by side in one run.

    /usr/bin/python3 bench/server/soak.py [--bursts 10] [--connections 10000]

Each burst opens the given number of connections at once (at most 2,000
connecting at a time), each asks for one file (1 KiB, or 128 KiB for one in
twenty, read slowly so answers pile up in buffers), holds the connection
until every answer is in, then all close. The servers take bursts in turn;
RSS (the process and its children, so nginx's workers too) is read when the
server is idle before the first burst and 2 s after each. Needs the release
build and nginx (scripts/install-deps bench); raises its own descriptor
limit to the hard limit.
"""
import argparse
import asyncio
import os
import resource
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from peers import Peers, rss_kib  # noqa: E402

BIG = 128 * 1024


async def one(port, path, sem, all_in, done, failures):
    try:
        async with sem:
            r, w = await asyncio.open_connection("127.0.0.1", port)
        w.write(f"GET {path} HTTP/1.1\r\nHost: x\r\n\r\n".encode())
        head = await r.readuntil(b"\r\n\r\n")
        length = 0
        for line in head.split(b"\r\n"):
            if line.lower().startswith(b"content-length:"):
                length = int(line.split(b":")[1])
        got = 0
        while got < length:
            chunk = await r.read(16384)
            if not chunk:
                raise ConnectionError("cut short")
            got += len(chunk)
            if length > 1024:
                await asyncio.sleep(0.01)  # a slow reader
    except (OSError, asyncio.IncompleteReadError, ConnectionError):
        failures.append(1)
        w = None
    done.append(1)
    await all_in.wait()
    if w is not None:
        w.close()


async def burst(port, n):
    sem = asyncio.Semaphore(2000)
    all_in = asyncio.Event()
    done, failures = [], []
    tasks = [asyncio.create_task(one(port, "/big.bin" if i % 20 == 0 else "/index.html", sem, all_in, done,
                                     failures)) for i in range(n)]
    while len(done) < n:
        await asyncio.sleep(0.05)
    all_in.set()
    await asyncio.gather(*tasks)
    return len(failures)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--bursts", type=int, default=10)
    ap.add_argument("--connections", type=int, default=10000)
    ap.add_argument("--workers", type=int, default=4)
    ap.add_argument("--settle", type=float, default=2.0)
    ap.add_argument("--baseline", help="another tessaran-server binary (an earlier build) to measure alongside")
    a = ap.parse_args()
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))
    with Peers(a.workers, {"big.bin": os.urandom(BIG)}, baseline=a.baseline) as peers:
        time.sleep(1)
        rows = {name: [rss_kib(proc.pid)] for name, _, _, proc in peers.targets}
        fails = {name: 0 for name, _, _, _ in peers.targets}
        t0 = time.time()
        for _ in range(a.bursts):
            for name, port, _, proc in peers.targets:
                fails[name] += asyncio.run(burst(port, a.connections))
                time.sleep(a.settle)
                rows[name].append(rss_kib(proc.pid))
        print(f"RSS in MiB: idle, then {a.settle:g} s after each burst of {a.connections} connections "
              f"({a.workers} workers, {time.time() - t0:.0f} s in all)")
        for name, vals in rows.items():
            print(f"{name:9} " + " ".join(f"{v / 1024:6.1f}" for v in vals) +
                  f"   last/idle {vals[-1] / vals[0]:.1f}x, failed requests {fails[name]}")


if __name__ == "__main__":
    main()
