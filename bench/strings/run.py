#!/usr/bin/python3
"""String-heavy workloads under tpy against CPython 3.11.

Usage: /usr/bin/python3 bench/strings/run.py [TPY]   (after the release build)

Each workload of strings.py runs as its own process under both runtimes,
best of ROUNDS wall-clock runs, minus the best run of the empty workload
(start-up). Both must print the same checksum. Prints the times and the
ratio tpy / CPython per workload.
"""
import os
import subprocess
import sys
import time

ROUNDS = 3
WORK = ["split_join", "replace", "index", "find", "case"]


def best(cmd):
    out, t_best = None, None
    for _ in range(ROUNDS):
        t0 = time.perf_counter()
        p = subprocess.run(cmd, capture_output=True, text=True, check=True)
        t = time.perf_counter() - t0
        out = p.stdout
        t_best = t if t_best is None else min(t_best, t)
    return out, t_best


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    tpy = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "../../build/release/py/tpy")
    prog = os.path.join(here, "strings.py")
    runners = {"tpy": [tpy, prog], "cpython": ["/usr/bin/python3", prog]}
    base = {name: best(cmd + ["empty"])[1] for name, cmd in runners.items()}
    print(f"{'workload':12} {'tpy s':>8} {'cpython s':>10} {'ratio':>6}")
    for w in WORK:
        (out_t, t_t), (out_c, t_c) = (best(runners[n] + [w]) for n in ("tpy", "cpython"))
        if out_t != out_c:
            sys.exit(f"{w}: checksums differ: tpy {out_t.strip()!r}, cpython {out_c.strip()!r}")
        t_t, t_c = max(t_t - base["tpy"], 1e-6), max(t_c - base["cpython"], 1e-6)
        print(f"{w:12} {t_t:8.3f} {t_c:10.3f} {t_t / t_c:6.2f}")


if __name__ == "__main__":
    main()
