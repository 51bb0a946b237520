#!/usr/bin/python3
"""Writes py/tpy.order: the functions tpy runs, the most widely run first.

Usage: /usr/bin/python3 py/order_tpy.py TPY [--jobs N] [--out py/tpy.order]

Runs every script of tests/scripts under callgrind with the given tpy and
lists each function of tpy that ran: first those an empty program runs
(start-up), then the rest by how many scripts ran them, then by
instructions. The C library picks its string functions by the processor,
and callgrind's is not the machine's: each one listed brings its other
variants beside it. tpy's link
lays its code out in that order, so that a run touches few of the file's
64 KiB page-cache windows, each of which counts whole in its resident
memory. The scripts are the test suite's, not bench/runtime's, so that the
bench measures programs the layout was not made from. The linker skips
names that no longer exist; rerun this after large changes.
"""
import argparse
import collections
import concurrent.futures
import os
import re
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
SCRIPTS = os.path.join(os.path.dirname(HERE), "tests", "scripts")
DEFINE = re.compile(r"^(ob|cob|fn|cfn|fl|fi|fe|cfi|cfl)=\((\d+)\)(?: (.*))?$")


def parse(text):
    """{mangled name: self instructions} of tpy's functions in a callgrind profile."""
    obs, names, costs = {}, {}, collections.Counter()
    ob = fn = None
    after_call = False
    for line in text.split("\n"):
        m = DEFINE.match(line)
        if m:
            kind, key, name = m.groups()
            if kind in ("ob", "cob"):
                if name:
                    obs[key] = name
                if kind == "ob":
                    ob = obs.get(key)
            elif kind in ("fn", "cfn"):
                if name:
                    names[key] = name
                if kind == "fn":
                    fn = key if ob and ob.endswith("/tpy") else None
            continue
        if line.startswith("calls="):
            after_call = True  # the next cost line is the call's, inclusive
            continue
        if line[:1].isdigit() or line[:1] in "+-*":
            if after_call:
                after_call = False
            elif fn is not None:
                parts = line.split()
                if len(parts) > 1:
                    costs[fn] += int(parts[1])
    return {names[k]: c for k, c in costs.items() if k in names}


def executed(tpy, script):
    with tempfile.NamedTemporaryFile(prefix="order-", suffix=".cg") as out:
        try:
            subprocess.run(["valgrind", "--tool=callgrind", "--demangle=no", "--callgrind-out-file=" + out.name,
                            tpy, os.path.basename(script)], cwd=os.path.dirname(script), stdin=subprocess.DEVNULL,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=600)
        except subprocess.TimeoutExpired:
            return {}
        return parse(open(out.name, encoding="utf-8", errors="replace").read())


# A C library string function's variant: its stem, then the instruction set.
VARIANT = re.compile(r"^(__\w+?)_(?:sse2|ssse3|sse4_1|sse4_2|sse42|avx2|avx|evex|avx512)(?:_|$)")


def arrange(by_count, startup, symbols):
    """The link order: startup's functions, then by_count's; each string
    function's variants (among symbols) beside the first one listed."""
    first = [n for n in by_count if n in startup] + sorted(set(startup) - set(by_count))
    names = first + [n for n in by_count if n not in startup]
    stems = collections.defaultdict(list)
    for sym in sorted(symbols):
        m = VARIANT.match(sym)
        if m:
            stems[m.group(1)].append(sym)
    order, seen = [], set()
    for n in names:
        m = VARIANT.match(n)
        for name in stems[m.group(1)] if m else [n]:
            if name not in seen:
                seen.add(name)
                order.append(name)
        if n not in seen:
            seen.add(n)
            order.append(n)
    return order


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("tpy")
    ap.add_argument("--jobs", type=int, default=3)
    ap.add_argument("--out", default=os.path.join(HERE, "tpy.order"))
    args = ap.parse_args()
    tpy = os.path.abspath(args.tpy)
    scripts = sorted(os.path.join(SCRIPTS, f) for f in os.listdir(SCRIPTS) if f.endswith(".py"))
    runs = collections.Counter()
    instructions = collections.Counter()
    with concurrent.futures.ThreadPoolExecutor(args.jobs) as pool:
        for done, found in enumerate(pool.map(lambda s: executed(tpy, s), scripts), 1):
            for name, cost in found.items():
                runs[name] += 1
                instructions[name] += cost
            print(f"\r{done}/{len(scripts)}", end="", file=sys.stderr)
    print(file=sys.stderr)
    by_count = sorted(runs, key=lambda n: (-runs[n], -instructions[n], n))
    with tempfile.NamedTemporaryFile("w", prefix="order-", suffix=".py") as empty:
        startup = executed(tpy, empty.name)
    nm = subprocess.run(["nm", tpy], capture_output=True, text=True, check=True).stdout
    symbols = {f[2] for f in (line.split() for line in nm.split("\n")) if len(f) == 3 and f[1] in "tTwWi"}
    order = arrange(by_count, startup, symbols)
    with open(args.out, "w") as f:
        f.write("".join(n + "\n" for n in order))
    print(f"{len(order)} functions written to {args.out}", file=sys.stderr)


if __name__ == "__main__":
    main()
