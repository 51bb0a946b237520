"""A script whose only await is a timer must sleep, not spin: tpy running
asyncio.sleep(1.0) takes at least 1.0 s of wall time and little CPU time.

Run as: asyncio_no_spin.py PATH_TO_TPY
"""
import os
import resource
import subprocess
import sys
import tempfile
import time

SCRIPT = """\
import asyncio

async def main():
    await asyncio.sleep(0.5)
    await asyncio.wait_for(asyncio.sleep(0.5), 5)
    return "slept"

print(asyncio.run(main()))
"""


def main():
    tpy = os.path.abspath(sys.argv[1])
    with tempfile.TemporaryDirectory() as d:
        path = os.path.join(d, "sleeper.py")
        with open(path, "w") as f:
            f.write(SCRIPT)
        before = resource.getrusage(resource.RUSAGE_CHILDREN)
        t0 = time.monotonic()
        p = subprocess.run([tpy, path], capture_output=True, timeout=60)
        wall = time.monotonic() - t0
        after = resource.getrusage(resource.RUSAGE_CHILDREN)
    cpu = (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)
    out = p.stdout.decode()
    print(f"exit {p.returncode}, output {out.strip()!r}, wall {wall:.3f} s, cpu {cpu:.3f} s")
    if p.returncode != 0 or out != "slept\n":
        print(p.stderr.decode())
        return 1
    if wall < 1.0:
        print("returned before its timers were due")
        return 1
    if cpu > 0.5 * wall:
        print("spent its waiting time on the processor")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
