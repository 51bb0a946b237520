# Ints past 32 bits made again and again with one value (a bound such as
# 1 << 60 in a loop), interleaved with many other values, kept and dropped
# across collections; ordered against small ints, bools and floats; and
# fresh tuples of small ints at the 32-bit edges found as keys stored by
# other roads.
import gc

BOUND = 1 << 60


def bound():
    return 1 << 60


# One value remade while other big ints pass between the remakes, and while
# collections free whatever is no longer held.
seen = []
junk = []
for i in range(4000):
    b = bound()
    other = (i + 1) * 2 ** 33 + i
    if b != BOUND or other - i != (i + 1) * 2 ** 33 or type(b) is not int:
        print("wrong", i, b, other)
    if i % 97 == 0:
        seen.append(b)
        junk = [str(j) * 3 for j in range(50)] + [[j, j] for j in range(50)]
        gc.collect()
print(len(seen), all(s == BOUND for s in seen), sum(s >> 50 for s in seen), len(junk))

# Distinct values, each checked against its text: none is taken for another.
vals = [k * 0x5DEECE66D * 997 - 2 ** 54 for k in range(1, 600)]
again = [k * 0x5DEECE66D * 997 - 2 ** 54 for k in range(1, 600)]
print(vals == again, len(set(vals)), sum(int(str(v)) == a for v, a in zip(vals, again)))
print(vals[:3], [hash(v) == hash(a) for v, a in zip(vals[:5], again[:5])])

# Ordering of big ints against small ints, bools, floats and each other.
cases = [1, -1, 0, 2 ** 31 - 1, -(2 ** 31), 2 ** 31, -(2 ** 31) - 1, 2 ** 60, -(2 ** 60), True, False, 2.5, 2.0 ** 60]
bigs = [2 ** 31, -(2 ** 31) - 1, 2 ** 60, -(2 ** 60), 2 ** 62 + 1]
for a in bigs:
    print(a, " ".join("".join("1" if r else "0" for r in (a < c, a <= c, a == c, a != c, a > c, a >= c, c < a, c >= a))
                       for c in cases))
dist = {}
for n in range(30):
    nd = n * 3
    if nd < dist.get(n % 7, 1 << 60):
        dist[n % 7] = nd
print(sorted(dist.items()))

# Tuples of small ints made fresh for each look-up, at the edges of 32 bits,
# against keys stored by a bulk copy, a set display and a frozenset.
edge = [0, 1, -1, 2, 2 ** 31 - 1, -(2 ** 31), 12345, -99999]
stored = dict([((a, b), a - b) for a in edge for b in edge])
cells = set(stored)
frozen = frozenset(stored)
hits = 0
for a in edge:
    for b in edge:
        k = (a + 0, b + 0)
        hits += stored[k] == a - b and stored.get((a, b)) == a - b and k in cells and k in frozen
        hits += hash((a, b)) == hash(tuple([a, b])) == hash(k)
print(hits, len(stored))
shapes = [(), (5,), (1, 2, 3), (1, 2, 3, 4), (1, 2, 3, 4, 5), (-(2 ** 31), 2 ** 31 - 1, 0, -1, 7)]
table = {tuple(list(t)): len(t) for t in shapes}
print([table.get(tuple(x + 0 for x in t)) for t in shapes], [tuple(x for x in t) in table for t in shapes])
# Equal keys of other kinds: a float, a bool and a big int among small ints.
mixed = {(1, 2): "a", (0, 1): "b", (2 ** 31, 1): "c"}
print(mixed.get((1.0, 2)), mixed.get((False, True)), (1, 2.0) in mixed, mixed.get((2 ** 31, 1)), (2 ** 31 - 1, 1) in mixed)
print(hash((1, 2)) == hash((1.0, 2)), hash((0, 1)) == hash((False, True)))
