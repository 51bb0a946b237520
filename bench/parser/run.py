#!/usr/bin/python3
"""Our parser against CPython 3.11's ast.parse over the standard library.

Usage: /usr/bin/python3 bench/parser/run.py [PARSER_BENCH] [LIBDIR]

Both sides parse the same files (every .py under LIBDIR, default
/usr/lib/python3.11, without site-/dist-packages), already read into memory,
five rounds each; the best round counts. Prints both times and the ratio.
"""
import ast
import os
import subprocess
import sys
import time

ROUNDS = 5


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    bench = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "../../build/release/bench/parser/parser_bench")
    libdir = sys.argv[2] if len(sys.argv) > 2 else "/usr/lib/python3.11"
    paths = []
    for root, dirs, files in os.walk(libdir):
        dirs[:] = sorted(d for d in dirs if d not in ("site-packages", "dist-packages", "__pycache__"))
        paths += [os.path.join(root, f) for f in sorted(files) if f.endswith(".py")]
    sources = []
    for p in paths:
        with open(p, "rb") as f:
            sources.append(f.read())
    total = sum(len(s) for s in sources)
    best = None
    for _ in range(ROUNDS):
        t0 = time.perf_counter()
        for s in sources:
            ast.parse(s)
        t = time.perf_counter() - t0
        best = t if best is None else min(best, t)
    out = subprocess.run([bench, str(ROUNDS)] + paths, capture_output=True, text=True, check=True).stdout.split()
    ours, ok = float(out[0]), int(out[1])
    print("files: %d (%.1f MB), parsed by ours: %d" % (len(paths), total / 1e6, ok))
    print("cpython ast.parse: %.3f s" % best)
    print("ours parse_module: %.3f s" % ours)
    print("ratio ours/cpython: %.3f (goal <= 0.5)" % (ours / best))


if __name__ == "__main__":
    main()
