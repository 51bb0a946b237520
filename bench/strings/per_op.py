#!/usr/bin/python3
"""Instructions per str operation under callgrind.

Usage: /usr/bin/python3 bench/strings/per_op.py [TPY ...] [--n N] [--shapes a,b]
       [--no-python]

A shape is one operation in a loop of N steps; text operations come in four
texts: short ASCII (sa, 14 bytes), short non-ASCII (su, 16 bytes), medium
ASCII (ma, 92 bytes) and medium non-ASCII (mu, 100 bytes), as op_sa etc.
Number operations (str of an int, format specs of floats) have one shape.
Each runs under callgrind with N and 2N, and (I(2N) - I(N)) / N less the
same for the "base" shape (the loop and `x = s`) is one operation's cost.
Every TPY given (default build/release/py/tpy) and /usr/bin/python3 run the
same sources, and their outputs must agree.
"""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import per_step  # noqa: E402

TEXTS = {
    "sa": '"  alpha beta  "',
    "su": '"  älpha béta  "',
    "ma": '"  the quick brown fox jumps over the lazy dog " * 2',
    "mu": '"  thé quick brøwn fox jumps över the lazy dög " * 2',
}

HEAD = """import sys
N = int(sys.argv[1])
def main(s):
    t = s[:-1] + s[-1:]
    u = s[:-1] + "~"
    L = [s, "a", s, "b"]
    d = {t: 1, "x": 2, "y": 3}
    fl = 1234.5678
    x = s
    for i in range(N):
        %s
    print(x)
"""

# Each step's statement; it leaves its result in x.
TEXT_OPS = {
    "base": "x = s",
    "slice": "x = s[2:9]",
    "slice_tail": "x = s[3:]",
    "index": "x = s[5]",
    "ord": "x = ord(s[5])",
    "len": "x = len(s)",
    "concat": "x = s + '!'",
    "iadd": "x = x + s if len(x) < 400 else s",
    "split": "x = s.split()",
    "split_sep": "x = s.split('a')",
    "strip": "x = s.strip()",
    "replace": "x = s.replace('a', 'A')",
    "upper": "x = s.upper()",
    "startswith": "x = s.startswith('  a')",
    "find": "x = s.find('b')",
    "contains": "x = 'bet' in s",
    "eq": "x = s == t",
    "lt": "x = s < u",
    "dict_hit": "x = d[t]",
    "fstr": "x = f'<{s}>{i}'",
    "fstr_width": "x = f'{s:>120}'",
    "fstr_repr": "x = f'{s!r}'",
    "percent": "x = '%s:%d' % (s, i)",
    "join_list": "x = ''.join(L)",
    "join_gen": "x = ','.join(w for w in L)",
}

NUM_OPS = {
    "str_int": "x = str(i)",
    "str_float": "x = str(fl)",
    "repr_float": "x = repr(i * 0.1)",
    "fmt_int_w": "x = f'{i:>8}'",
    "fmt_int_comma": "x = f'{i * 1000:,}'",
    "fmt_float": "x = f'{fl:.2f}'",
    "fmt_float_w": "x = f'{fl:>12.2f}'",
    "pct_float": "x = '%.2f' % fl",
    "pct_int": "x = '%5d' % i",
    "chr": "x = chr(i % 1000 + 32)",
}

SHAPES = {"base": ("base", "sa")}
for op in TEXT_OPS:
    if op != "base":
        for t in TEXTS:
            SHAPES[f"{op}_{t}"] = (op, t)
for op in NUM_OPS:
    SHAPES[op] = (op, "sa")


def source(shape):
    op, text = SHAPES[shape]
    step = TEXT_OPS.get(op) or NUM_OPS[op]
    return HEAD % step + f"main({TEXTS[text]})\n"


def main():
    runtimes, names, n = per_step.options(SHAPES)
    per_step.print_less_base(runtimes, names, source, n, "operation")


if __name__ == "__main__":
    main()
