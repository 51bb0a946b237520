#!/usr/bin/python3
"""Instructions per item of a callable called by map, filter, sorted, max
and zip, and of items out of the iteration built-ins into for loops and the
natives that consume iterables, under callgrind.

Usage: /usr/bin/python3 bench/calls/per_item.py [TPY ...] [--n N] [--shapes a,b]
       [--no-python]

Each shape makes the same data (N ints, N short strs, a dict of the ints)
and runs one loop over N items; it runs under callgrind with N and 2N, and
(I(2N) - I(N)) / N less the same for the "base" shape (the data and a bare
for loop over it) is the cost of one item. Every TPY given (default
build/release/py/tpy) and /usr/bin/python3 run the same sources, and their
outputs must agree.
"""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import per_step  # noqa: E402

HEAD = """import sys
N = int(sys.argv[1])
a = list(range(-(N // 2), N - N // 2))
w = ["ab"] * N
d = dict.fromkeys(a, 0)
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
    "zip_two": "for _ in zip(a, w): n += 1",
    "zip_unpack": "for x, y in zip(a, w): n += 1",
    "enumerate": "for _ in enumerate(a): n += 1",
    "enumerate_unpack": "for i, x in enumerate(a): n += 1",
    "reversed": "for _ in reversed(a): n += 1",
    "dict_keys": "for _ in d: n += 1",
    "dict_items": "for k, v in d.items(): n += 1",
    "iter_callable": "for _ in iter(iter(a).__next__, N): n += 1",
    "list_map": "n = len(list(map(abs, a)))",
    "tuple_zip": "n = len(tuple(zip(a, w)))",
    "sum_map": "n = sum(map(abs, a))",
    "sum_genexpr": "n = sum(x for x in a)",
    "max_genexpr": "n = max(x for x in a)",
    "any_genexpr": "n = any(x > N for x in a)",
    "set_map": "n = len(set(map(abs, a)))",
    "dict_zip": "n = len(dict(zip(a, w)))",
    "join_genexpr": 'n = len("".join(s for s in w))',
    "join_map": 'n = len(",".join(map(str, a)))',
    "sorted_map": "n = len(sorted(map(abs, a)))",
}
SHAPES = {k: "    " + v + "\n    print(n)\nmain()\n" for k, v in LOOPS.items()}


def main():
    runtimes, names, n = per_step.options(SHAPES)
    per_step.print_less_base(runtimes, names, lambda s: HEAD + SHAPES[s], n, "item")


if __name__ == "__main__":
    main()
