"""Memory is given back after a burst of connections (a small version of
bench/server/soak.py)."""
import asyncio
import os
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


PREFACE = b"PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n"


def h2_frame(kind, flags, stream, payload=b""):
    return len(payload).to_bytes(3, "big") + bytes([kind, flags]) + stream.to_bytes(4, "big") + payload


def h2_get(stream, path):
    """A GET as HEADERS with literal fields (no indexing)."""
    def literal(name, value):
        return b"\x00" + bytes([len(name)]) + name + bytes([len(value)]) + value
    block = (literal(b":method", b"GET") + literal(b":scheme", b"http") + literal(b":path", path)
             + literal(b":authority", b"x"))
    return h2_frame(1, 0x5, stream, block)


async def h2_answer(r, w, stream):
    """Reads frames until stream ends, acknowledging SETTINGS and giving
    back each DATA frame's bytes; gives the body's length."""
    got = 0
    while True:
        head = await r.readexactly(9)
        length = int.from_bytes(head[:3], "big")
        kind, flags = head[3], head[4]
        sid = int.from_bytes(head[5:9], "big") & 0x7FFFFFFF
        await r.readexactly(length)
        if kind == 4 and not flags & 1:
            w.write(h2_frame(4, 1, 0))
        if kind == 0 and sid == stream:
            got += length
            if length:
                inc = length.to_bytes(4, "big")
                w.write(h2_frame(8, 0, 0, inc) + h2_frame(8, 0, stream, inc))
        if sid == stream and kind in (0, 1) and flags & 1:
            return got


async def hold_idle_h2(port, n, path):
    """n HTTP/2 connections taking frames up to 1 MiB, each after one answer
    read whole, left open."""
    sem = asyncio.Semaphore(200)
    held = []
    settings = h2_frame(4, 0, 0, (5).to_bytes(2, "big") + (1 << 20).to_bytes(4, "big"))

    async def one():
        async with sem:
            r, w = await asyncio.open_connection("127.0.0.1", port)
            w.write(PREFACE + settings + h2_get(1, path))
            size = await h2_answer(r, w, 1)
            held.append((r, w, size))
    await asyncio.gather(*[one() for _ in range(n)])
    return held


def test_idle_h2_connections_give_back_their_frame_buffers(start, site):
    # A 100 KiB answer to a client that takes large frames goes out in
    # 64 KiB DATA frames; an idle connection keeps no frame or output buffer
    # and gives back its header encoder (and its decoder, when the client
    # indexed nothing): a few KB stay. One that kept a 64 KiB buffer would
    # hold far more than the bound.
    (site / "f100k.bin").write_bytes(os.urandom(100 * 1024))
    s = start(site, "--workers", "1", "--log", "none")
    with open(f"/proc/{s.proc.pid}/maps") as f:
        if "libasan" in f.read():
            pytest.skip("the sanitizers' allocator keeps freed memory on purpose")
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (min(hard, 8192), hard))
    n = 1500

    async def run():
        warm = await hold_idle_h2(s.port, 100, b"/f100k.bin")
        for _, w, _ in warm:
            w.close()
        await asyncio.sleep(2)
        before = rss_kib(s.proc.pid)
        held = await hold_idle_h2(s.port, n, b"/f100k.bin")
        await asyncio.sleep(2.5)  # an idle connection gives its buffers back within 1.5 s
        after = rss_kib(s.proc.pid)
        # Each still serves: its buffers are taken again on demand.
        again = []
        for r, w, _ in held[:50]:
            w.write(h2_get(3, b"/f100k.bin"))
            again.append(await h2_answer(r, w, 3))
        for _, w, _ in held:
            w.close()
        return before, after, [size for _, _, size in held], again
    before, after, sizes, again = asyncio.run(run())
    assert sizes == [100 * 1024] * n
    assert again == [100 * 1024] * 50
    per = (after - before) * 1024 / n
    assert per < 13 * 1024, (before, after, per)
