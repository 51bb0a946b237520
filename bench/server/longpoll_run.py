#!/usr/bin/python3
"""Long-polls parked on the server: N concurrent GET /poll requests wait on
one topic (tessaran-server: _host.listen; uvicorn: an asyncio.Event), then
one GET /publish releases them all. Reports the server's resident memory
per parked request (RSS after parking minus RSS before, over N), the time
from the publish to the last answer, and the server's CPU time while
everything is parked. One worker each, in the same run, on loopback.

    /usr/bin/python3 bench/server/longpoll_run.py [--n 10000] [--idle 3]
"""
import argparse
import asyncio
import os
import resource
import subprocess
import sys
import time
import urllib.request

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from peers import BIN, free_port, wait_port  # noqa: E402


def rss_kb(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


def cpu_s(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def raise_fd_limit():
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))


async def park(port, n, pid, idle):
    async def one():
        r, w = await asyncio.open_connection("127.0.0.1", port)
        w.write(b"GET /poll HTTP/1.1\r\nhost: x\r\n\r\n")
        await w.drain()
        data = await r.read(4096)
        w.close()
        return data

    tasks = []
    for i in range(n):
        tasks.append(asyncio.ensure_future(one()))
        if i % 500 == 499:
            await asyncio.sleep(0.05)
    await asyncio.sleep(2)
    parked_rss = rss_kb(pid)
    c0 = cpu_s(pid)
    await asyncio.sleep(idle)
    idle_cpu = cpu_s(pid) - c0
    t = time.monotonic()
    urllib.request.urlopen(f"http://127.0.0.1:{port}/publish", timeout=30).read()
    got = await asyncio.gather(*tasks)
    took = time.monotonic() - t
    ok = sum(1 for g in got if b"200 OK" in g and b"hello, world" in g)
    return parked_rss, idle_cpu, took, ok


def bench(name, cmd, port, n, idle, cwd=None):
    proc = subprocess.Popen(cmd, cwd=cwd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                            preexec_fn=raise_fd_limit)
    try:
        wait_port(port)
        urllib.request.urlopen(f"http://127.0.0.1:{port}/hello", timeout=10).read()
        time.sleep(0.5)
        base = rss_kb(proc.pid)
        parked, idle_cpu, took, ok = asyncio.run(park(port, n, proc.pid, idle))
        per = (parked - base) * 1024 / n
        print(f"{name:10} parked {ok}/{n}: {per:8.0f} bytes per parked request "
              f"(RSS {base} -> {parked} kB), CPU {idle_cpu:.2f} s in {idle} s idle, "
              f"publish to last answer {took * 1000:.0f} ms")
        return per, took
    finally:
        proc.terminate()
        try:
            proc.wait(timeout=15)
        except subprocess.TimeoutExpired:
            proc.kill()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--n", type=int, default=10000)
    ap.add_argument("--idle", type=int, default=3)
    a = ap.parse_args()
    raise_fd_limit()
    tport, uport = free_port(), free_port()
    t = bench("tessaran", [BIN, os.path.join(HERE, "apps", "bench_app.py"), "--addr", f"127.0.0.1:{tport}",
                           "--workers", "1", "--log", "none", "--security-headers", "off"], tport, a.n, a.idle)
    u = bench("uvicorn", ["/usr/bin/python3", "-m", "uvicorn", "asgi_app:app", "--host", "127.0.0.1", "--port",
                          str(uport), "--workers", "1", "--loop", "uvloop", "--http", "httptools",
                          "--no-access-log", "--log-level", "warning", "--backlog", "20000"],
              uport, a.n, a.idle, cwd=os.path.join(HERE, "apps"))
    print(f"memory per parked request tessaran/uvicorn {t[0] / u[0]:.2f}; "
          f"publish to all {t[1] * 1000:.0f} ms vs {u[1] * 1000:.0f} ms")


if __name__ == "__main__":
    main()
