#!/usr/bin/python3
"""Memory per idle keep-alive connection: tessaran-server --serve against
nginx and h2o, side by side in one run.

    /usr/bin/python3 bench/memory/idle_conns.py [--connections 10000] [--workers 4]

For each server and protocol (HTTP/1.1, and HTTP/2 in the clear by prior
knowledge), opens the given number of connections, asks one 1 KiB file on
each and reads the whole answer, then leaves them all open and idle. The
resident memory of the server (the process and its children, so nginx's
workers too) is read before and after, once it has settled; the difference
over the count is the bytes one idle connection costs. Then all close and
the next server is measured. Needs the release build, nginx and h2o
(`bash scripts/install-deps bench`). Raises its own descriptor limit to the
hard one; the servers inherit it.
"""
import argparse
import asyncio
import os
import resource
import struct
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "server"))
from peers import Peers, rss_kib  # noqa: E402

PREFACE = b"PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n"
SETTINGS_ACK = b"\x00\x00\x00\x04\x01\x00\x00\x00\x00"


def h2_request():
    """The client's opening: preface, empty SETTINGS, one GET on stream 1
    (HPACK without indexing, so the bytes are the same on every connection)."""
    def literal(name, value):
        return b"\x00" + bytes([len(name)]) + name + bytes([len(value)]) + value
    block = (literal(b":method", b"GET") + literal(b":scheme", b"http") + literal(b":path", b"/index.html")
             + literal(b":authority", b"localhost"))
    headers = struct.pack(">I", len(block))[1:] + b"\x01\x05" + struct.pack(">I", 1) + block
    settings = b"\x00\x00\x00\x04\x00\x00\x00\x00\x00"
    return PREFACE + settings + headers


H2_OPENING = h2_request()


async def h1_one(port, sem, held):
    async with sem:
        r, w = await asyncio.open_connection("127.0.0.1", port)
        w.write(b"GET /index.html HTTP/1.1\r\nHost: localhost\r\n\r\n")
        head = await r.readuntil(b"\r\n\r\n")
        length = next(int(line.split(b":")[1]) for line in head.split(b"\r\n")
                      if line.lower().startswith(b"content-length:"))
        await r.readexactly(length)
    held.append(w)


async def h2_one(port, sem, held):
    async with sem:
        r, w = await asyncio.open_connection("127.0.0.1", port)
        w.write(H2_OPENING)
        while True:
            head = await r.readexactly(9)
            length = int.from_bytes(head[:3], "big")
            kind, flags = head[3], head[4]
            stream = int.from_bytes(head[5:9], "big") & 0x7FFFFFFF
            await r.readexactly(length)
            if kind == 4 and not flags & 1:
                w.write(SETTINGS_ACK)
            if stream == 1 and kind in (0, 1) and flags & 1:
                break
        await w.drain()
    held.append(w)


async def hold(port, proto, n):
    sem = asyncio.Semaphore(1000)
    held = []
    one = h1_one if proto == "h1" else h2_one
    results = await asyncio.gather(*[one(port, sem, held) for _ in range(n)], return_exceptions=True)
    failed = sum(1 for x in results if isinstance(x, BaseException))
    return held, failed


def settled_rss(pid, settle):
    time.sleep(settle)
    return rss_kib(pid)


def measure(port, proc, proto, n, settle):
    async def run():
        before = settled_rss(proc.pid, settle)
        held, failed = await hold(port, proto, n)
        await asyncio.sleep(settle)
        after = rss_kib(proc.pid)
        for w in held:
            w.close()
        return before, after, len(held), failed
    return asyncio.run(run())


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--connections", type=int, default=10000)
    ap.add_argument("--workers", type=int, default=4)
    ap.add_argument("--settle", type=float, default=2.0)
    ap.add_argument("--baseline", help="another tessaran-server binary (an earlier build) to measure alongside")
    a = ap.parse_args()
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))
    if hard < a.connections + 1000:
        raise SystemExit(f"the descriptor limit ({hard}) is too low for {a.connections} connections")
    rows = []
    with Peers(a.workers, baseline=a.baseline, h2o=True) as peers:
        # Each server answers a few requests first, so its caches and
        # per-thread pools exist before the idle figure is taken.
        for name, h1, h2, proc in peers.targets:
            asyncio.run(hold(h1, "h1", 64))
            asyncio.run(hold(h2, "h2", 64))
        for proto in ("h1", "h2"):
            for name, h1, h2, proc in peers.targets:
                before, after, held, failed = measure(h1 if proto == "h1" else h2, proc, proto, a.connections,
                                                      a.settle)
                per = (after - before) * 1024 / max(held, 1)
                rows.append((name, proto, before, after, held, failed, per))
    print(f"idle keep-alive connections after one 1 KiB answer each, {a.workers} workers, "
          f"RSS settled {a.settle:g} s")
    print(f"{'server':10} {'proto':5} {'idle MiB':>9} {'held MiB':>9} {'conns':>6} {'failed':>6} {'bytes/conn':>10}")
    for name, proto, before, after, held, failed, per in rows:
        print(f"{name:10} {proto:5} {before / 1024:9.1f} {after / 1024:9.1f} {held:6} {failed:6} {per:10.0f}")
    per = {(name, proto): p for name, proto, _, _, _, _, p in rows}
    for proto in ("h1", "h2"):
        for peer in peers.peer_names:
            if per[(peer, proto)] > 0:
                print(f"ratio tessaran/{peer} {proto} bytes per connection: "
                      f"{per[('tessaran', proto)] / per[(peer, proto)]:.2f}")


if __name__ == "__main__":
    main()
