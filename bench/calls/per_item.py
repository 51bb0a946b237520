#!/usr/bin/python3
"""Instructions per item of a callable called by map, filter, sorted, max
and zip, under callgrind.

Usage: /usr/bin/python3 bench/calls/per_item.py [TPY ...] [--n N] [--shapes a,b]
       [--no-python]

Each shape makes the same data (N ints, N short strs) and runs one loop
over N items; it runs under callgrind with N and 2N, and (I(2N) - I(N)) / N
less the same for the "base" shape (the data and a bare for loop over it)
is the cost of one item. Every TPY given (default build/release/py/tpy) and
/usr/bin/python3 run the same sources, and their outputs must agree.
"""
import argparse
import os
import re
import subprocess
import sys
import tempfile

HEAD = """import sys
N = int(sys.argv[1])
a = list(range(-(N // 2), N - N // 2))
w = ["ab"] * N
def f(x):
    return x
def gen(xs):
    for x in xs:
        yield x
def main():
    n = 0
"""

LOOPS = {
    "base": "for _ in a: n += 1",
    "map_abs": "for _ in map(abs, a): n += 1",
    "map_str": "for _ in map(str, a): n += 1",
    "map_int": "for _ in map(int, a): n += 1",
    "map_len": "for _ in map(len, w): n += 1",
    "map_def": "for _ in map(f, a): n += 1",
    "map_lambda": "for _ in map(lambda x: x, a): n += 1",
    "map_method": "for _ in map(str.upper, w): n += 1",
    "filter_def": "for _ in filter(f, a): n += 1",
    "filter_lambda": "for _ in filter(lambda x: x, a): n += 1",
    "filter_abs": "for _ in filter(abs, a): n += 1",
    "sorted_len": "n = len(sorted(w, key=len))",
    "sorted_def": "n = len(sorted(a, key=f))",
    "max_abs": "n = max(a, key=abs)",
    "max_def": "n = max(a, key=f)",
    "zip_gen": "for _ in zip(gen(a)): n += 1",
    "gen_only": "for _ in gen(a): n += 1",
}
SHAPES = {k: "    " + v + "\n    print(n)\nmain()\n" for k, v in LOOPS.items()}


def count(runtime, path, n):
    p = subprocess.run(["valgrind", "--tool=callgrind", "--callgrind-out-file=/dev/null", runtime, path, str(n)],
                       capture_output=True, text=True)
    m = re.search(r"Collected : (\d+)", p.stderr)
    if p.returncode != 0 or not m:
        sys.exit(f"{runtime} {path} {n}: exit {p.returncode}\n{p.stderr[-2000:]}")
    return int(m.group(1)), p.stdout


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("tpy", nargs="*", default=["build/release/py/tpy"])
    ap.add_argument("--n", type=int, default=100000)
    ap.add_argument("--shapes", default=",".join(SHAPES))
    ap.add_argument("--no-python", action="store_true")
    args = ap.parse_args()
    runtimes = list(args.tpy) + ([] if args.no_python else ["/usr/bin/python3"])
    names = [s for s in args.shapes.split(",") if s and s != "base"]
    names.insert(0, "base")
    for s in names:
        if s not in SHAPES:
            sys.exit(f"unknown shape {s}; known: {', '.join(SHAPES)}")
    print(f"instructions per item (N={args.n}, (I(2N) - I(N)) / N less the base shape's)")
    labels = [chr(ord("A") + i) for i in range(len(runtimes))]
    for label, r in zip(labels, runtimes):
        print(f"  {label}: {r}")
    print(f"{'shape':14}" + "".join(f"{label:>10}" for label in labels))
    with tempfile.TemporaryDirectory() as tmp:
        for s in names:
            path = os.path.join(tmp, s + ".py")
            with open(path, "w") as f:
                f.write(HEAD + SHAPES[s])
            row, want = [], None
            for r in runtimes:
                a, out_a = count(r, path, args.n)
                b, out_b = count(r, path, 2 * args.n)
                if want is None:
                    want = (out_a, out_b)
                elif (out_a, out_b) != want:
                    sys.exit(f"{s}: {r} printed {out_a!r} {out_b!r}, expected {want[0]!r} {want[1]!r}")
                row.append((b - a) / args.n)
            if s == "base":
                base = row
                print(f"{s:14}" + "".join(f"{v:10.0f}" for v in row))
            else:
                print(f"{s:14}" + "".join(f"{v - b0:10.0f}" for v, b0 in zip(row, base)))


if __name__ == "__main__":
    main()
