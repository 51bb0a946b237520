# Tuples as keys and in order comparisons, dict(zip(...)) and str % args on
# their short paths, with the cases that must still take the long one.


class Counted:
    """Hashes to a constant and counts its __hash__ calls."""
    calls = 0

    def __init__(self, tag):
        self.tag = tag

    def __hash__(self):
        Counted.calls += 1
        return 7

    def __eq__(self, other):
        return isinstance(other, Counted) and self.tag == other.tag


def hash_calls(action):
    Counted.calls = 0
    action()
    return Counted.calls


# One __hash__ per store, replace, look-up and membership test.
d = {}
k = Counted("a")
print("store", hash_calls(lambda: d.__setitem__(k, 1)))
print("replace", hash_calls(lambda: d.__setitem__(Counted("a"), 2)), d[k], len(d))
print("get", hash_calls(lambda: d.get(k)), "in", hash_calls(lambda: k in d))
s = set()
print("set.add", hash_calls(lambda: s.add(k)), hash_calls(lambda: s.add(Counted("a"))), len(s))
print("dict()", hash_calls(lambda: dict([(k, 1), (Counted("b"), 2)])))

# A tuple's hash is the same every time and equal tuples find each other.
cells = {}
for x in range(-3, 4):
    for y in (0.5, 2.0, "s", None, (x, "in")):
        cells[(x, y)] = x
hits = 0
for x in range(-3, 4):
    for y in (0.5, 2, "s", None, (x, "in")):
        t = (x, y)
        if hash(t) == hash(t) and cells.get(t) == x and t in cells:
            hits += 1
print("tuple keys", len(cells), hits, (1, 2.0) in {(1, 2): 0}, (True, "a") in {(1, "a")})
# Unhashable every time, also after a failed try.
bad = (1, [2])
for _ in range(2):
    try:
        hash(bad)
    except TypeError:
        print("unhashable tuple")
try:
    {}[(1, {})] = 0
except TypeError:
    print("unhashable key")
# A tuple nested in a tuple hashes as its items do.
inner = (1, "x")
print(hash((inner, 2)) == hash(((1, "x"), 2)), {(inner, 2): "found"}[((1, "x"), 2)])

# Order of tuples and lists: numbers, strs, mixed int/float, NaN, lengths,
# and items that need the full protocol after a plain prefix.
nan = float("nan")
pairs = [
    ((1, 2), (1, 3)), ((1, "b"), (1, "a")), ((1.5, 0), (1, 9)), ((2, 0), (2.0, 0)),
    ((nan, 1), (nan, 2)), (("ab",), ("abc",)),
    (("", 1), ("", 1)), ((1, 2), (1, 2, 0)), ((), ()), ((1, (2, 3)), (1, (2, 4))),
    ((1, [2]), (1, [1])), (("a", None), ("a", None)), ((-1, "z"), (-2, "a")),
    ((2 ** 40, 1), (2 ** 40 + 1, 0)), ((1, True), (1, False)),
    ((0, (1, "b")), (0, (1, "a"))), ((0, (1, [2, "a"])), (0, (1, [2, "a", 0]))),
    (((nan, 1),), ((nan, 2),)), ((((((((1,),),),),),),), (((((((2,),),),),),),)),
    ((((((((1, 2),),),),),),), (((((((1, 2),),),),),),)), ((0, (1.5, "x")), (0, (1.5, "x", None))),
]
for a, b in pairs:
    print(a < b, a <= b, a == b, a != b, a > b, a >= b, list(a) < list(b), list(a) == list(b))
try:
    (1, None) < (1, 2)
except TypeError as e:
    print("TypeError", e)
try:
    ("a", 1) < (1, "a")
except TypeError as e:
    print("TypeError", e)
for a, b in (((0, (1, None)), (0, (1, 2))), ((0, ((("a",),),)), (0, (((1,),),))),
             ((1, (2,)), (1, [2]))):
    try:
        a < b
    except TypeError as e:
        print("TypeError", e)


class Rev:
    def __init__(self, v):
        self.v = v

    def __eq__(self, other):
        return self.v == other.v

    def __lt__(self, other):
        return self.v > other.v


print((1, "a", Rev(1)) < (1, "a", Rev(2)), (1, "a", Rev(3)) == (1, "a", Rev(3)))
print(sorted([(2, "b"), (1, "z"), (2, "a"), (1.5, "q"), (1, "y")]))

# dict(zip(...)): pairs in order, the shorter side ends it, a later key wins,
# the first iterator gives up one more item when the second ends first.
print(dict(zip("abca", range(10))), dict(zip([], "xyz")), dict(zip([1, 2, 3], "xy")))
it = iter([1, 2, 3, 4])
print(dict(zip(it, "ab")), next(it))
it = iter([1, 2, 3, 4])
print(dict(zip("ab", it)), next(it))


def failing():
    yield "k"
    raise KeyError("from generator")


try:
    dict(zip(failing(), [1, 2]))
except KeyError as e:
    print("KeyError", e)
try:
    dict(zip([[1]], [2]))
except TypeError:
    print("unhashable key from zip")
print(dict(zip(["a", "b"], [1, 2]), c=3), dict(zip((1,), (2,))))

# str % args with one template used many times, also with '*' widths that
# differ from call to call.
out = []
for i in range(4):
    out.append("%d|%-*s|%.*f|%%" % (i, i + 1, "ab", i, 1.0 / 3))
print(out)
for args in ((1, 2), (1,), (1, 2, 3)):
    try:
        print("%d-%d" % args)
    except TypeError as e:
        print("TypeError", e)
for tmpl in ("50%", "%(a)s and %(b)r", "%s %"):
    for _ in range(2):
        try:
            print(tmpl % {"a": 1, "b": "x"})
        except (ValueError, TypeError) as e:
            print(type(e).__name__, e)
print(["%x/%o/%e/%5.1f" % (n, n, n, n / 7) for n in (0, 9, 255)])


# Bare %d, %i, %u and %s over every kind of value they take.
for v in (0, -7, 2 ** 31 - 1, -2 ** 31, 2 ** 40, True, 3.9, -3.9):
    print("%d|%i|%u" % (v, v, v))
for v in ("", "text", "żółw", 5, None, (1, "a"), [2]):
    print("[%s]" % (v,))
try:
    "%d" % "x"
except TypeError as e:
    print("TypeError", e)

# Two strs under every operator: prefixes, empty, non-ASCII by code point.
words = ["", "a", "ab", "b", "Z", "\u00e9", "z\u00ff", "\U0001f600", "a" + "b"]
for x in words:
    print(x, "".join("<" if x < y else ">" if x > y else "=" for y in words),
          "".join("%d%d%d%d" % (x <= y, x >= y, x == y, x != y) for y in words))
# Equal texts made apart are one dict key.
counts = {}
for w in "the cat and the hat and the bat".split():
    counts["".join(reversed(w[::-1]))] = counts.get(w, 0) + 1
print(sorted(counts.items()))

# setdefault: found, added (with and without a default), tuple and number
# keys, a user key hashed once, an unhashable key refused.
d = {1: "one"}
print(d.setdefault(1, "x"), d.setdefault(1.0), d.setdefault(2), d.setdefault((3, "a"), []).append(4),
      d.setdefault((3, "a"), "no"), d)
d[Counted("c")] = 0
print("setdefault", hash_calls(lambda: d.setdefault(Counted("c"), 1)), d[Counted("c")])
try:
    d.setdefault([1], 0)
except TypeError:
    print("TypeError for a list key")
