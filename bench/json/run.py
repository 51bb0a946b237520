#!/usr/bin/python3
"""json.loads and json.dumps of a 1 MB document: tpy against CPython 3.11.

Usage: /usr/bin/python3 bench/json/run.py [TPY] [--rounds N] [--python PYTHON]

TPY defaults to build/release/py/tpy, PYTHON to /usr/bin/python3 (whose json
has its C accelerator). json_bench.py builds the same document in both
runtimes, checks the round trip and prints checksums of the dumps text; the
two outputs must agree line for line (the "time" lines aside), else the run
fails. Each runtime's process is run N times (default 3); the table gives,
best of all, the in-process loads and dumps times (each already the best of
seven calls) and the whole process's wall time, with the ratio CPython/tpy
(above 1: tpy is faster).
"""
import argparse
import os
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SCRIPT = os.path.join(HERE, "json_bench.py")


def run(cmd):
    t0 = time.perf_counter()
    p = subprocess.run(cmd + [SCRIPT], capture_output=True, timeout=600)
    wall = time.perf_counter() - t0
    if p.returncode != 0:
        sys.exit("%s failed:\n%s" % (cmd[0], p.stderr.decode("utf-8", "replace")))
    out = p.stdout.decode("utf-8")
    times = {}
    checks = []
    for line in out.splitlines():
        if line.startswith("time "):
            _, name, value = line.split()
            times[name] = float(value)
        else:
            checks.append(line)
    times["process_ms"] = wall * 1000
    return checks, times


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("tpy", nargs="?", default=os.path.join(HERE, "../../build/release/py/tpy"))
    ap.add_argument("--rounds", type=int, default=3)
    ap.add_argument("--python", default="/usr/bin/python3")
    args = ap.parse_args()
    best = {}
    checks = {}
    for name, cmd in (("tpy", [os.path.abspath(args.tpy)]), ("cpython", [args.python])):
        for _ in range(args.rounds):
            c, t = run(cmd)
            checks[name] = c
            for k, v in t.items():
                best[(name, k)] = min(v, best.get((name, k), v))
    if checks["tpy"] != checks["cpython"]:
        print("outputs differ:")
        for a, b in zip(checks["tpy"], checks["cpython"]):
            print("  tpy:     %s\n  cpython: %s" % (a, b))
        sys.exit(1)
    for line in checks["tpy"]:
        print("  " + line)
    print("%-12s %12s %12s %8s" % ("", "tpy ms", "CPython ms", "ratio"))
    for k in ("loads_ms", "dumps_ms", "process_ms"):
        t, c = best[("tpy", k)], best[("cpython", k)]
        print("%-12s %12.2f %12.2f %8.2f" % (k[:-3], t, c, c / t))


if __name__ == "__main__":
    main()
