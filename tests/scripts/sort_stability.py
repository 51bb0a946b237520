# The stable sort: both sides of the insertion-sort threshold, reverse and
# key, sorted agreeing with list.sort, and equal keys kept in input order.
def lcg_values(n, seed, mod):
    out = []
    x = seed
    for _ in [0] * n:
        x = (x * 1103515245 + 12345) % 2147483648
        out.append(x % mod)
    return out

print(sorted([3, 1, 2]))
pairs = [(1, "b"), (0, "x"), (1, "a")]
print(sorted(pairs, key=lambda p: p[0]))
print(sorted(pairs, key=lambda p: p[0], reverse=True))
p2 = pairs.copy()
p2.sort(key=lambda p: p[0], reverse=1)
print(p2)

# Stability tables: (key, position) pairs sorted by key only, for lengths on
# both sides of the threshold and well past it.
for n in (0, 1, 2, 11, 12, 13, 14, 25, 40, 100):
    keys = lcg_values(n, n + 7, 4)
    items = [(k, i) for i, k in enumerate(keys)]
    by_key = sorted(items, key=lambda t: t[0])
    rev = sorted(items, key=lambda t: t[0], reverse=True)
    in_place = items.copy()
    in_place.sort(key=lambda t: t[0])
    full = sorted(items)
    print(n, by_key == in_place, by_key == full, [t[1] for t in by_key][:14])
    print(" rev", [t[1] for t in rev][:14], rev == sorted(items, key=lambda t: -t[0]))

# Plain values at 12 and 13 items, numbers of both kinds and strs.
for n in (12, 13):
    v = lcg_values(n, 3, 50)
    w = [x / 4 for x in v]
    s = [chr(97 + x % 26) * (1 + x % 3) for x in v]
    print(n, sorted(v), sorted(v, reverse=True))
    print(n, sorted(w))
    print(n, sorted(s), sorted(s, key=len))
    c = v.copy()
    c.sort(reverse=True)
    print(c == sorted(v, reverse=True), c == sorted(v)[::-1])

# Equal values that are distinct objects keep their order: 1, 1.0 and True.
mixed = [1.0, True, 1, 0, False, 0.0]
print(sorted(mixed), sorted(mixed, reverse=True))
ls = [[2], [1], [2, 0], [1]]
print(sorted(ls), sorted(ls, key=len), sorted(ls, key=len, reverse=True))
t = (5, 2, 8)
print(sorted(t), t, sorted({3: 0, 1: 0, 2: 0}), sorted([]), sorted([9]))
src = [4, 3, 9]
out = sorted(src)
print(src, out, out is src)
print(sorted([3, 1, 2], key=None), sorted([3, 1, 2], reverse=0))
big = lcg_values(300, 11, 1000)
b2 = big.copy()
b2.sort()
print(b2 == sorted(big), b2[:10], b2[-5:], all([x <= y for x, y in zip(b2, b2[1:])]))
