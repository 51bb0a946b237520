#!/usr/bin/python3
"""The UI runtime against plain-Python signals under CPython 3.11.

Usage: /usr/bin/python3 bench/ui/run.py [--rounds N] [--runner PATH] [--python PYTHON]

graph.py (a 10,000-signal fan-out/fan-in graph, 1,000 updates) and
reconcile.py (10,000 keyed children: shuffle, reverse, insert and remove in
the middle) run under bench_ui_run (the runtime with _core and _view, and a
JavaScript host that only counts the DOM bytes) and under CPython on
pysignals.py with the same algorithms in plain Python. Both must print the
same lines (checksums, and for reconcile the number of DOM bytes written);
the "time" lines each script prints are its own phases, best of N rounds.
The table gives both times and the ratio CPython/runtime: above 1 means the
runtime is faster.
"""
import argparse
import os
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))


def run(cmd):
    p = subprocess.run(cmd, capture_output=True, cwd=HERE, timeout=600)
    if p.returncode != 0:
        sys.exit("%s failed:\n%s" % (" ".join(cmd), p.stderr.decode()))
    lines = p.stdout.decode().splitlines()
    times = {}
    for l in lines:
        if l.startswith("time "):
            _, name, secs = l.split()
            times[name] = float(secs)
    return [l for l in lines if not l.startswith("time ")], times


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--rounds", type=int, default=3)
    ap.add_argument("--runner", default=os.path.join(HERE, "../../build/release/bench/ui/bench_ui_run"))
    ap.add_argument("--python", default="/usr/bin/python3")
    args = ap.parse_args()
    print("%-20s %12s %12s %8s" % ("phase", "runtime s", "CPython s", "ratio"))
    for script in ("graph.py", "reconcile.py"):
        best = {}
        for who, cmd in (("runtime", [os.path.abspath(args.runner), script]), ("cpython", [args.python, script])):
            out_first = None
            for _ in range(args.rounds):
                out, times = run(cmd)
                out_first = out_first or out
                for k, v in times.items():
                    key = (k, who)
                    best[key] = min(best.get(key, v), v)
            best[("output", who)] = out_first
        if best[("output", "runtime")] != best[("output", "cpython")]:
            sys.exit("%s: outputs differ: %r against %r" % (script, best[("output", "runtime")],
                                                            best[("output", "cpython")]))
        for (k, who) in sorted(best):
            if who != "runtime" or k == "output":
                continue
            r, c = best[(k, "runtime")], best[(k, "cpython")]
            print("%-20s %12.4f %12.4f %8.2f" % (script[:-3] + " " + k, r, c, c / r))


if __name__ == "__main__":
    main()
