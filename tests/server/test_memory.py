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
