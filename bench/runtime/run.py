#!/usr/bin/python3
"""Small Python programs under tpy and under CPython 3.11.

Usage: /usr/bin/python3 bench/runtime/run.py [TPY] [--rounds N] [--python PYTHON]
       [--pypy PYPY | --no-pypy] [--programs a,b,...] [--cpu-time]

TPY defaults to build/release/py/tpy, PYTHON to /usr/bin/python3, PYPY to
Debian's /usr/bin/pypy3 when it is there (`bash scripts/install-deps bench`).
Every program in this folder prints a checksum; each is run once by every
runtime and the outputs must be the same as CPython's. A program that tpy
cannot run, or whose output differs, is reported as "fails" with tpy's error
line and is not timed; one that PyPy cannot run gets "-" in its column. The
others are timed as whole processes (start-up and, for PyPy, its JIT's
warm-up included), best of N rounds (default 3), the runtimes taking turns
within a round, and the table gives the times and the ratios CPython/tpy and
PyPy/tpy: above 1 means tpy is faster. The geometric means cover the programs
that ran. With --cpu-time every figure is the process's user + system CPU
time rather than wall time (on a shared, loaded machine wall time mostly
measures the neighbours). Last, the start-up time of tpy on an empty file against
`python3 -c pass` (and `pypy3 -c pass`), best of 10.
"""
import argparse
import math
import os
import resource
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
TIMEOUT = 300  # seconds per run

PROGRAMS = [
    ("fib", "recursive fib(30)"),
    ("loops", "nested loops over range"),
    ("float_arith", "float arithmetic"),
    ("methods", "method calls on instances"),
    ("word_count", "dict word counts"),
    ("list_comp", "list comprehensions"),
    ("generators", "generator pipelines"),
    ("string_build", "string building"),
    ("nbody", "planet orbits, float attributes"),
    ("queens", "n-queens, sets, permutations"),
    ("fannkuch", "pancake flips, slice assignment"),
    ("wordwrap", "text wrap and justify"),
    ("anagrams", "dict grouping and counting"),
    ("bintree", "recursive trees of objects"),
    ("genexpr", "generator expressions in calls"),
    ("unpacking", "tuple unpacking, nested targets"),
    ("closures", "closures and decorators"),
    ("exceptions", "exceptions as control flow"),
    ("sorting", "sorting records with keys"),
    ("json_walk", "nested dicts/lists, json"),
    ("scheduler", "task scheduler simulation"),
    ("matrix", "nested-list float matrices"),
    ("calc", "tokenizer and parser"),
    ("life", "game of life on a set"),
    ("dijkstra", "shortest paths, own heap"),
    ("editdist", "string dynamic programming"),
    ("bank", "ledger with classes, floats"),
    ("sudoku", "constraint search on dicts"),
    ("inventory", "CSV records, f-strings"),
    ("coro_pipeline", "send() coroutine pipelines"),
    ("gen_chain", "generator chains, yield from"),
    ("permute", "permutations and slicing"),
    ("ecosystem", "object graph, small classes"),
    ("tokenizer", "character-level tokenizer"),
    ("templates", "template parse and render"),
    ("constraints", "AC-3 and backtracking solver"),
    ("json_api", "JSON request/response transform"),
    ("hierarchy", "super() chains and properties"),
    ("exc_flow", "retries, raise from, __exit__"),
    ("asyncio_sleep0", "asyncio: sleep(0) round trips"),
    ("asyncio_queue", "asyncio: Queue producer/consumer"),
    ("asyncio_gather", "asyncio: gather of 10,000"),
]


CPU_TIME = False  # --cpu-time: user + system time of the process instead of wall time


def children_cpu():
    r = resource.getrusage(resource.RUSAGE_CHILDREN)
    return r.ru_utime + r.ru_stime


def run_once(cmd):
    """(seconds, status, stdout, stderr); status None on a time-out."""
    t0 = time.perf_counter()
    c0 = children_cpu()
    try:
        p = subprocess.run(cmd, capture_output=True, timeout=TIMEOUT, cwd=HERE)
    except subprocess.TimeoutExpired:
        return time.perf_counter() - t0, None, "", "timed out after %d s" % TIMEOUT
    t = (children_cpu() - c0) if CPU_TIME else (time.perf_counter() - t0)
    return t, p.returncode, p.stdout.decode("utf-8", "replace"), p.stderr.decode("utf-8", "replace")


def best_of(cmd, rounds):
    return min(run_once(cmd)[0] for _ in range(rounds))


def last_line(text):
    lines = [l for l in text.splitlines() if l.strip()]
    return lines[-1].strip() if lines else ""


def shorten(text, n=60):
    return text if len(text) <= n else text[: n - 3] + "..."


def first_difference(got, want):
    g, w = got.splitlines(), want.splitlines()
    for i in range(max(len(g), len(w))):
        a = g[i] if i < len(g) else "<nothing>"
        b = w[i] if i < len(w) else "<nothing>"
        if a != b:
            return "output differs: tpy printed %r, CPython %r" % (shorten(a, 40), shorten(b, 40))
    return "output differs"


def geo_mean(ratios):
    return math.exp(sum(math.log(r) for r in ratios) / len(ratios))


def main():
    ap = argparse.ArgumentParser(description="tpy against CPython (and PyPy) on small programs")
    ap.add_argument("tpy", nargs="?", default=os.path.join(HERE, "../../build/release/py/tpy"))
    ap.add_argument("--rounds", type=int, default=3)
    ap.add_argument("--python", default="/usr/bin/python3")
    ap.add_argument("--pypy", default="/usr/bin/pypy3")
    ap.add_argument("--no-pypy", action="store_true", help="leave the PyPy column out")
    ap.add_argument("--programs", help="comma-separated names: run only these")
    ap.add_argument("--cpu-time", action="store_true",
                    help="time by the processes' user + system CPU time (steadier on a loaded machine)")
    args = ap.parse_args()
    global CPU_TIME
    CPU_TIME = args.cpu_time
    tpy = os.path.abspath(args.tpy)
    if not os.access(tpy, os.X_OK):
        sys.exit("run.py: no tpy program at %s (build the release preset first)" % tpy)
    rounds = max(1, args.rounds)
    pypy = None if args.no_pypy else args.pypy
    if pypy is not None and not os.access(pypy, os.X_OK):
        print("(no PyPy at %s: its column is left out; `bash scripts/install-deps bench` brings it)" % pypy)
        pypy = None
    programs = PROGRAMS
    if args.programs:
        wanted = args.programs.split(",")
        unknown = [w for w in wanted if w not in dict(PROGRAMS)]
        if unknown:
            sys.exit("run.py: no such program: %s" % ", ".join(unknown))
        programs = [p for p in PROGRAMS if p[0] in wanted]

    head = "%-14s %-32s %10s %12s %8s" % ("program", "what", "tpy (s)", "CPython (s)", "ratio")
    if pypy:
        head += " %10s %8s" % ("PyPy (s)", "PyPy/tpy")
    print(head)
    ratios = []
    pypy_ratios = []
    for name, what in programs:
        script = name + ".py"
        _, prc, pout, perr = run_once([args.python, script])
        if prc != 0:
            print("%-14s %-32s CPython fails: %s" % (name, what, shorten(last_line(perr))))
            continue
        _, trc, tout, terr = run_once([tpy, script])
        if trc != 0:
            why = last_line(terr) or ("exit status %s" % trc)
            print("%-14s %-32s fails: %s" % (name, what, shorten(why, 90)))
            continue
        if tout != pout:
            print("%-14s %-32s fails: %s" % (name, what, first_difference(tout, pout)))
            continue
        cmds = [[tpy, script], [args.python, script]]
        if pypy:
            _, yrc, yout, _ = run_once([pypy, script])
            if yrc == 0 and yout == pout:
                cmds.append([pypy, script])
        best = [math.inf] * len(cmds)
        for _ in range(rounds):
            for i, cmd in enumerate(cmds):
                best[i] = min(best[i], run_once(cmd)[0])
        ratio = best[1] / best[0]
        ratios.append(ratio)
        line = "%-14s %-32s %10.3f %12.3f %8.2f" % (name, what, best[0], best[1], ratio)
        if len(best) > 2:
            pypy_ratios.append(best[2] / best[0])
            line += " %10.3f %8.2f" % (best[2], best[2] / best[0])
        elif pypy:
            line += " %10s %8s" % ("-", "-")
        print(line)

    if ratios:
        print("geometric mean of the ratios (%d of %d programs ran): %.2f" % (len(ratios), len(programs), geo_mean(ratios)))
    else:
        print("geometric mean: none (no program ran under tpy)")
    if pypy_ratios:
        print("geometric mean of PyPy/tpy (%d programs ran under both): %.2f" % (len(pypy_ratios), geo_mean(pypy_ratios)))

    with tempfile.TemporaryDirectory() as d:
        empty = os.path.join(d, "empty.py")
        open(empty, "w").close()
        rc = run_once([tpy, empty])[1]
        if rc != 0:
            print("start-up: tpy fails on an empty file (exit status %s)" % rc)
            return
        t_tpy = best_of([tpy, empty], 10)
        t_py = best_of([args.python, "-c", "pass"], 10)
        line = ("start-up: tpy on an empty file %.4f s, %s -c pass %.4f s, ratio %.2f"
                % (t_tpy, os.path.basename(args.python), t_py, t_py / t_tpy))
        if pypy:
            t_pypy = best_of([pypy, "-c", "pass"], 10)
            line += "; %s -c pass %.4f s, ratio %.2f" % (os.path.basename(pypy), t_pypy, t_pypy / t_tpy)
        print(line)


if __name__ == "__main__":
    main()
