# Generators abandoned by the hundred while suspended (inside an except
# block, with closures and locals bound), more than the frame shelf keeps,
# are freed together by a collection; the generators made after that start
# from a clean frame: their own arguments and closure, no exception being
# handled, nothing left over.
import gc
import sys


def make(k):
    seen = [k]

    def gen(a, b=10):
        try:
            raise ValueError(a)
        except ValueError:
            yield (a, b, seen[0], sys.exc_info()[0] is ValueError)
            yield "never"

    return gen


abandoned = []
for i in range(600):
    g = make(i)(i, i + 1)
    first = next(g)
    if first != (i, i + 1, i, True):
        print("bad first", i, first)
    abandoned.append(g)
del abandoned, g
gc.collect()


def fresh(x):
    state = sys.exc_info()[0]
    total = 0
    for v in range(x):
        total += v
        yield (x, total, state)


bad = 0
for i in range(600):
    out = list(fresh(i % 5))
    want = [(i % 5, sum(range(v + 1)), None) for v in range(i % 5)]
    if out != want:
        bad += 1
        if bad < 5:
            print("bad fresh", i, out, want)
squares = [sum(x * x for x in range(n)) for n in range(8)]
print("bad", bad, squares)
lazy = [(x * k for x in range(3)) for k in range(400)]
del lazy
gc.collect()
print([list(x + k for x in range(3)) for k in range(3)])
