"""Memory is given back after a burst of connections (a small version of
bench/server/soak.py)."""
import asyncio
import resource
import time

import pytest


def rss_kib(pid):
    with open(f"/proc/{pid}/status") as f:
        return next(int(line.split()[1]) for line in f if line.startswith("VmRSS:"))


async def burst(port, n):
    sem = asyncio.Semaphore(500)
    conns = []

    async def one():
        async with sem:
            r, w = await asyncio.open_connection("127.0.0.1", port)
            w.write(b"GET /style.css HTTP/1.1\r\nHost: x\r\n\r\n")
            await r.readuntil(b"\r\n\r\n")
            conns.append(w)
    await asyncio.gather(*[one() for _ in range(n)])
    for w in conns:
        w.close()


def test_rss_returns_near_idle_after_a_burst(start, site):
    s = start(site, "--workers", "2", "--log", "none")
    with open(f"/proc/{s.proc.pid}/maps") as f:
        if "libasan" in f.read():
            pytest.skip("the sanitizers' allocator keeps freed memory on purpose")
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (min(hard, 8192), hard))
    s.get("/hello.txt")
    time.sleep(0.5)
    idle = rss_kib(s.proc.pid)
    for _ in range(3):
        asyncio.run(burst(s.port, 2500))
    time.sleep(3)
    after = rss_kib(s.proc.pid)
    assert after < idle + 8 * 1024, (idle, after)


async def hold_idle(port, n):
    """n keep-alive connections, each after one answer read whole, left open."""
    sem = asyncio.Semaphore(500)
    held = []

    async def one():
        async with sem:
            r, w = await asyncio.open_connection("127.0.0.1", port)
            w.write(b"GET /style.css HTTP/1.1\r\nHost: x\r\n\r\n")
            head = await r.readuntil(b"\r\n\r\n")
            length = next(int(line.split(b":")[1]) for line in head.split(b"\r\n")
                          if line.lower().startswith(b"content-length:"))
            await r.readexactly(length)
            held.append(w)
    await asyncio.gather(*[one() for _ in range(n)])
    return held


def test_idle_keep_alive_connections_hold_little(start, site):
    # Each idle HTTP/1.1 connection costs about 1.6 KB here; one that kept
    # its read buffer, parser, output and the answer's body cost near 10 KB.
    s = start(site, "--workers", "1", "--log", "none")
    with open(f"/proc/{s.proc.pid}/maps") as f:
        if "libasan" in f.read():
            pytest.skip("the sanitizers' allocator keeps freed memory on purpose")
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (min(hard, 8192), hard))
    n = 3000

    async def run():
        warm = await hold_idle(s.port, 200)  # the worker's pools and caches exist first
        for w in warm:
            w.close()
        await asyncio.sleep(2)
        before = rss_kib(s.proc.pid)
        held = await hold_idle(s.port, n)
        await asyncio.sleep(2)  # freed pages go back within a second
        after = rss_kib(s.proc.pid)
        for w in held:
            w.close()
        return before, after
    before, after = asyncio.run(run())
    per = (after - before) * 1024 / n
    assert per < 4096, (before, after, per)
