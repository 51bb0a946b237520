#!/usr/bin/python3
"""Instructions per generator step, by shape, under callgrind.

Usage: /usr/bin/python3 bench/generators/steps.py [TPY ...] [--n N] [--shapes a,b]
       [--no-python]

Each shape is a small program whose work grows with N (a for loop over a
generator, next(), send(), yield from, sum() or `in` over a generator, a
generator made and run once, ...). It runs under valgrind's callgrind with
N and with 2N; the difference of the two instruction counts over N is the
cost of one step, start-up and compilation left out. Every TPY given
(default build/release/py/tpy) and /usr/bin/python3 run the same sources,
and their outputs must agree. Instruction counts do not depend on the load
of a shared machine, unlike times.
"""
import argparse
import os
import re
import subprocess
import sys
import tempfile

HEAD = "import sys\nN = int(sys.argv[1])\n"

SHAPES = {
    "for": """
def g(n):
    for i in range(n):
        yield i
def main():
    t = 0
    for x in g(N):
        t += x
    print(t)
main()
""",
    "next": """
def g(n):
    for i in range(n):
        yield i
def main():
    it = g(N)
    t = 0
    for _ in range(N):
        t += next(it)
    print(t)
main()
""",
    "send": """
def g():
    t = 0
    while True:
        t += yield t
def main():
    it = g()
    next(it)
    for i in range(N):
        r = it.send(i)
    print(r)
main()
""",
    "yield_from": """
def g(n):
    for i in range(n):
        yield i
def h(n):
    yield from g(n)
def main():
    t = 0
    for x in h(N):
        t += x
    print(t)
main()
""",
    "sum": """
def g(n):
    for i in range(n):
        yield i
def main():
    print(sum(g(N)))
main()
""",
    "in": """
def g(n):
    for i in range(n):
        yield i
def main():
    print(-1 in g(N))
main()
""",
    "make_run": """
def g(n):
    yield n
def main():
    t = 0
    for i in range(N):
        for x in g(i):
            t += x
    print(t)
main()
""",
    "genexpr_small": """
def main():
    t = 0
    k = (1, 2, 3)
    for i in range(N):
        t += sum(x for x in k)
    print(t)
main()
""",
    "enumerate": """
def g(n):
    for i in range(n):
        yield i
def main():
    t = 0
    for j, x in enumerate(g(N)):
        t += x - j
    print(t)
main()
""",
}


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
    names = [s for s in args.shapes.split(",") if s]
    for s in names:
        if s not in SHAPES:
            sys.exit(f"unknown shape {s}; known: {', '.join(SHAPES)}")
    print(f"instructions per step (N={args.n}, counted as (I(2N) - I(N)) / N)")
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
            print(f"{s:14}" + "".join(f"{v:10.0f}" for v in row))


if __name__ == "__main__":
    main()
