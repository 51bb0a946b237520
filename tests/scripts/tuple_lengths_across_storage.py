# Tuples of every length from empty to a dozen, made every way the runtime
# makes them, must read, hash, compare, slice, join and unpack alike: short
# and long ones are stored differently.


def made_ways(n):
    items = list(range(10, 10 + n))
    ways = {
        "tuple(list)": tuple(items),
        "tuple(gen)": tuple(x for x in items),
        "slice": tuple([0] + items + [0])[1:n + 1],
        "concat": tuple(items[: n // 2]) + tuple(items[n // 2:]),
        "keys": tuple(dict.fromkeys(items)),
        "grown": sum(((x,) for x in items), ()),
        "star": (*items,),
    }
    return ways


for n in range(13):
    ways = made_ways(n)
    first = ways["tuple(list)"]
    same = all(t == first and hash(t) == hash(first) for t in ways.values())
    print(n, len(first), same, first[:2], first[-1:], repr(first) == repr(ways["star"]),
          (7,) * n == tuple([7] * n), hash((7,) * n) == hash(tuple([7] * n)))

# Lengths either side of each other order item by item, then by length.
for a, b in [((1, 2, 3, 4, 5), (1, 2, 3, 4, 5, 6)), ((1, 2, 3, 4, 5, 6), (1, 2, 3, 4, 6)),
             ((), (0,)), ((9,) * 5, (9,) * 5), ((1,) * 7, (1,) * 7)]:
    print(a < b, a <= b, a == b, a != b, a > b, a >= b)

# As dict keys and set members, found again through fresh tuples.
d = {}
for n in range(1, 9):
    d[tuple(range(n))] = n
print([d[tuple(list(range(n)))] for n in range(1, 9)], len(d))
s = {(x, y) for x in range(4) for y in range(4)}
print(len(s), (3, 3) in s, (4, 0) in s, sorted(s)[:5])

# Unpacking and star-unpacking at each length, and the errors at the edges.
for n in range(1, 9):
    t = tuple(range(n))
    first, *rest = t
    *init, last = t
    print(n, first, rest, init, last)
for bad in [(1, 2), (1, 2, 3, 4, 5, 6)]:
    try:
        x, y, z = bad
    except ValueError as e:
        print("ValueError", e)

# Built in loops from pairs: zip, enumerate and dict items.
pairs = list(zip("abcdef", range(6)))
print(pairs, list(enumerate("xyz", 5)))
print(sorted({"b": 2, "a": 1, "c": 3}.items()), tuple(zip((1, 2, 3, 4, 5, 6, 7), "abcdefg"))[5:])

# Sorting keys of mixed lengths and nested tuples.
rows = [(3, "c", (1, 2)), (1, "a", (3,)), (2, "b", (1, 2, 3, 4, 5, 6)), (1, "a", (2,))]
print(sorted(rows), max(rows), min(rows, key=lambda r: r[2]))

# Items that outlive the tuples holding them through many collections.
kept = []
for i in range(3000):
    t = (i, str(i), [i], (i, i + 1), i * 1.5, None)
    if i % 500 == 0:
        kept.append(t)
    u = t[1:4]
    v = t + u
    if len(v) != 9 or v[7][0] != i:
        print("wrong", i)
print([(t[0], t[1], t[2], t[3][1], t[-1]) for t in kept])
print(hash((1, 2)) == hash(tuple([1, 2])), hash((1, 2, 3, 4, 5, 6)) == hash(tuple(range(1, 7))))
print(tuple(range(20))[3:15:4], (1, 2, 3, 4, 5).index(4), (1, 2, 1, 2, 1, 2, 1).count(1))
