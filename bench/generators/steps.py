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
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import per_step  # noqa: E402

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


def main():
    runtimes, names, n = per_step.options(SHAPES)
    title = f"instructions per step (N={n}, counted as (I(2N) - I(N)) / N)"
    for s, row in per_step.rows(runtimes, names, lambda s: HEAD + SHAPES[s], n, title):
        print(f"{s:14}" + "".join(f"{v:10.0f}" for v in row))


if __name__ == "__main__":
    main()
