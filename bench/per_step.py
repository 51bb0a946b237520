"""Instructions per step of small generated programs under callgrind, for
bench/generators/steps.py and bench/calls/per_item.py.

A shape is a program that reads N from argv and runs N steps; it runs under
callgrind with N and 2N, and (I(2N) - I(N)) / N is one step's cost. Every
runtime runs the same source, and their outputs must agree.
"""
import argparse
import os
import re
import subprocess
import sys
import tempfile


def count(runtime, path, n):
    p = subprocess.run(["valgrind", "--tool=callgrind", "--callgrind-out-file=/dev/null", runtime, path, str(n)],
                       capture_output=True, text=True)
    m = re.search(r"Collected : (\d+)", p.stderr)
    if p.returncode != 0 or not m:
        sys.exit(f"{runtime} {path} {n}: exit {p.returncode}\n{p.stderr[-2000:]}")
    return int(m.group(1)), p.stdout


def options(shapes):
    """The runtimes and shape names asked for on the command line."""
    ap = argparse.ArgumentParser()
    ap.add_argument("tpy", nargs="*", default=["build/release/py/tpy"])
    ap.add_argument("--n", type=int, default=100000)
    ap.add_argument("--shapes", default=",".join(shapes))
    ap.add_argument("--no-python", action="store_true")
    args = ap.parse_args()
    runtimes = list(args.tpy) + ([] if args.no_python else ["/usr/bin/python3"])
    names = [s for s in args.shapes.split(",") if s]
    for s in names:
        if s not in shapes:
            sys.exit(f"unknown shape {s}; known: {', '.join(shapes)}")
    return runtimes, names, args.n


def rows(runtimes, names, source, n, title):
    """Prints the runtimes' labels, then yields (shape, per-step counts)."""
    print(title)
    labels = [chr(ord("A") + i) for i in range(len(runtimes))]
    for label, r in zip(labels, runtimes):
        print(f"  {label}: {r}")
    print(f"{'shape':14}" + "".join(f"{label:>10}" for label in labels))
    with tempfile.TemporaryDirectory() as tmp:
        for s in names:
            path = os.path.join(tmp, s + ".py")
            with open(path, "w") as f:
                f.write(source(s))
            row, want = [], None
            for r in runtimes:
                a, out_a = count(r, path, n)
                b, out_b = count(r, path, 2 * n)
                if want is None:
                    want = (out_a, out_b)
                elif (out_a, out_b) != want:
                    sys.exit(f"{s}: {r} printed {out_a!r} {out_b!r}, expected {want[0]!r} {want[1]!r}")
                row.append((b - a) / n)
            yield s, row


def print_less_base(runtimes, names, source, n, what):
    """Prints each shape's per-step counts less the "base" shape's, which
    runs first and is printed as it is."""
    names = ["base"] + [s for s in names if s != "base"]
    title = f"instructions per {what} (N={n}, (I(2N) - I(N)) / N less the base shape's)"
    base = None
    for s, row in rows(runtimes, names, source, n, title):
        shown = row if base is None else [v - b0 for v, b0 in zip(row, base)]
        base = base or row
        print(f"{s:14}" + "".join(f"{v:10.0f}" for v in shown))
