#!/usr/bin/python3
"""Two tpy builds side by side: wall time, peak resident memory, page faults.

Usage: /usr/bin/python3 bench/memory/pairs.py A B [--rounds N] [--cpu C]
           [--programs a,b,...] [--env-a K=V] [--env-b K=V]

A and B are tpy binaries (say the base build and a changed one). Every
program of bench/runtime is run by both, alternating which goes first each
round, and both must print the same output, else the program is reported as
"differs" and left out. For each build the table gives the median over N
rounds (default 5) of the wall time, the peak resident set (ru_maxrss) and
the minor page faults (ru_minflt) of the whole process (as GNU time reports them), then B/A for each:
below 1 means B is faster, smaller or faults less. The last line is the
geometric mean of each ratio. --cpu pins both to one core, so that the two
builds share it alike on a busy machine; --env-a/--env-b set an environment
variable for one build only (repeatable), to try a setting before building it.
"""
import argparse
import math
import os
import statistics
import signal
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
PROGRAMS_DIR = os.path.join(os.path.dirname(HERE), "runtime")
TIMEOUT = 300  # seconds per run


def programs(selected):
    names = sorted(f[:-3] for f in os.listdir(PROGRAMS_DIR) if f.endswith(".py") and f != "run.py")
    if not selected:
        return names
    wanted = selected.split(",")
    unknown = [w for w in wanted if w not in names]
    if unknown:
        sys.exit("pairs.py: no such program: " + ", ".join(unknown))
    return wanted


def env_with(pairs):
    env = dict(os.environ)
    for kv in pairs:
        key, sep, value = kv.partition("=")
        if not sep or not key:
            sys.exit(f"pairs.py: expected K=V, got {kv!r}")
        env[key] = value
    return env


# GNU time runs each program: a process forked from this one starts with
# this interpreter's pages counted as its own, so its ru_maxrss could never
# be below ours (about 10 MiB), while time's child starts from time's few
# pages. time reports its child's peak and faults in a file.
TIME = "/usr/bin/time"


def run_once(binary, path, env, cpu):
    """(output, wall seconds, maxrss KiB, minor faults) of one whole process."""
    preexec = (lambda: os.sched_setaffinity(0, {cpu})) if cpu is not None else None
    with tempfile.NamedTemporaryFile("r", prefix="pairs-", suffix=".usage") as usage:
        argv = [TIME, "-f", "%M %R", "-o", usage.name, binary, path]
        start = time.perf_counter()
        proc = subprocess.Popen(argv, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, env=env,
                                preexec_fn=preexec, cwd=PROGRAMS_DIR, start_new_session=True)
        try:
            out, _ = proc.communicate(timeout=TIMEOUT)
        except subprocess.TimeoutExpired:
            os.killpg(proc.pid, signal.SIGKILL)  # time and the program it runs
            proc.communicate()
            return None, TIMEOUT, 0, 0
        wall = time.perf_counter() - start
        # The last line; a program killed by a signal gets a line before it.
        lines = usage.read().split("\n")
        fields = [line for line in lines if line.strip()][-1].split()
    return out, wall, int(fields[0]), int(fields[1])


def fmt_ratio(x):
    return f"{x:6.3f}" if x is not None else "     -"


def main():
    ap = argparse.ArgumentParser(description="Compare two tpy builds on wall time, peak RSS and page faults.")
    ap.add_argument("a")
    ap.add_argument("b")
    ap.add_argument("--rounds", type=int, default=5)
    ap.add_argument("--cpu", type=int, default=None)
    ap.add_argument("--programs", default="")
    ap.add_argument("--env-a", action="append", default=[])
    ap.add_argument("--env-b", action="append", default=[])
    args = ap.parse_args()
    if args.rounds < 1:
        sys.exit("pairs.py: --rounds must be at least 1")
    builds = [(os.path.abspath(args.a), env_with(args.env_a)), (os.path.abspath(args.b), env_with(args.env_b))]
    if not os.access(TIME, os.X_OK):
        sys.exit(f"pairs.py: {TIME} is needed (bash scripts/install-deps bench)")
    for binary, _ in builds:
        if not os.access(binary, os.X_OK):
            sys.exit(f"pairs.py: not an executable: {binary}")

    print(f"A = {args.a}" + (f"  {' '.join(args.env_a)}" if args.env_a else ""))
    print(f"B = {args.b}" + (f"  {' '.join(args.env_b)}" if args.env_b else ""))
    print(f"median of {args.rounds} rounds" + (f", pinned to cpu {args.cpu}" if args.cpu is not None else ""))
    head = f"{'program':16} {'wall A':>8} {'wall B':>8} {'B/A':>6}   {'rss A':>8} {'rss B':>8} {'B/A':>6}   {'flt A':>7} {'flt B':>7} {'B/A':>6}"
    print(head)
    print("-" * len(head))
    logs = {"wall": [], "rss": [], "flt": []}
    for name in programs(args.programs):
        path = os.path.join(PROGRAMS_DIR, name + ".py")
        got = [[], []]
        outputs = [set(), set()]
        for r in range(args.rounds):
            order = (0, 1) if r % 2 == 0 else (1, 0)
            for which in order:
                binary, env = builds[which]
                out, wall, rss, flt = run_once(binary, path, env, args.cpu)
                outputs[which].add(out)
                got[which].append((wall, rss, flt))
        if None in outputs[0] or None in outputs[1]:
            print(f"{name:16} timed out")
            continue
        if len(outputs[0]) != 1 or outputs[0] != outputs[1]:
            print(f"{name:16} differs")
            continue
        med = [[statistics.median(col) for col in zip(*runs)] for runs in got]
        (wa, ra, fa), (wb, rb, fb) = med
        ratios = [wb / wa if wa else None, rb / ra if ra else None, fb / fa if fa else None]
        for key, x in zip(("wall", "rss", "flt"), ratios):
            if x:
                logs[key].append(math.log(x))
        print(f"{name:16} {wa:8.3f} {wb:8.3f} {fmt_ratio(ratios[0])}   {ra / 1024:7.1f}M {rb / 1024:7.1f}M {fmt_ratio(ratios[1])}"
              f"   {fa:7.0f} {fb:7.0f} {fmt_ratio(ratios[2])}")
    geo = [math.exp(sum(v) / len(v)) if v else None for v in logs.values()]
    print("-" * len(head))
    print(f"{'geo mean B/A':16} {'':8} {'':8} {fmt_ratio(geo[0])}   {'':8} {'':8} {fmt_ratio(geo[1])}   {'':7} {'':7} {fmt_ratio(geo[2])}")


if __name__ == "__main__":
    main()
