# A store of a key right after a look-up of the same key (d[k] += 1,
# d[k] = d.get(k, 0) + 1, `if x not in s: s.add(x)`) must see every change
# made to the table in between: by other stores, removals, clear, growth,
# user code run by the arithmetic, set operators replacing the set, a
# collection; and a look-up in one table must not steer a store into another.
import gc


def show(d):
    print(list(d.items()))


# Counting idioms with str, int, float and tuple keys, equal keys made apart.
for keys in (["a", "b", "a", "".join(["a"]), "c", "b"], [1, 2, 1, 3, 2, 1], [(1, 2), (2, 1), (1, 2), (1, 2)],
             [1, 1.0, True, 2, 2.0], [0.5, 0.5, -0.0, 0.0]):
    counts, plus, get = {}, {}, {}
    for k in keys:
        counts[k] = counts.get(k, 0) + 1
        if k in plus:
            plus[k] += 1
        else:
            plus[k] = 1
        get[k] = get.get(k, []) + [k]
    show(counts)
    show(plus)
    show(get)

# Between the look-up and the store the table changes: each case is a
# function of (d, k) run between `v = d.get(k)` (or `k in d`) and `d[k] = v`.
cases = [
    ("other store", lambda d, k: d.__setitem__("zz", 9)),
    ("remove it", lambda d, k: d.pop(k, None)),
    ("remove other", lambda d, k: d.pop("b", None)),
    ("clear", lambda d, k: d.clear()),
    ("grow", lambda d, k: d.update({i: i for i in range(40)})),
    ("popitem", lambda d, k: d.popitem()),
    ("setdefault", lambda d, k: d.setdefault(k, "set by setdefault")),
    ("collect", lambda d, k: gc.collect()),
    ("nothing", lambda d, k: None),
]
for name, change in cases:
    for k in ("a", "q", 7, (1, "a")):
        d = {"a": 1, "b": 2, 7: 3, (1, "a"): 4}
        v = d.get(k)
        change(d, k)
        d[k] = "new"
        print(name, repr(k), list(d.items())[-6:], len(d))
        d = {"a": 1, "b": 2, 7: 3, (1, "a"): 4}
        present = k in d
        change(d, k)
        d[k] = present
        print(name, repr(k), list(d.items())[-6:], len(d))


# d[k] += x where x's __radd__ changes the very dict: the store must not land
# in the entry the look-up found.
class Meddler:
    def __init__(self, d, action):
        self.d, self.action = d, action

    def __radd__(self, other):
        self.action(self.d)
        return other + 100


for name, action in [("pop", lambda d: d.pop("k")), ("refill", lambda d: (d.pop("k"), d.update(k=5))),
                     ("many", lambda d: d.update({str(i): i for i in range(50)})),
                     ("clear", lambda d: d.clear())]:
    d = {"j": 0, "k": 1, "l": 2}
    d["k"] += Meddler(d, action)
    print(name, list(d.items())[:4], list(d.items())[-2:], len(d))

# A look-up in one table, the store of the same key into another.
a, b = {"x": 1}, {"y": 2}
v = a.get("x")
b["x"] = v
a2 = {}
"x" in a2
b["x"] = 3
print(a, b, a2)
s, t = set(), {"x"}
"x" in t
s.add("x")
print(s, t)

# Sets: membership then add or discard, and an operator that replaces the set.
seen, order = set(), []
for x in ["p", "q", "p", "r", "q", 1, 1.0, (2, 3), (2, 3)]:
    if x not in seen:
        seen.add(x)
        order.append(x)
print(order, len(seen))
s = {"a", "b", "c"}
"d" in s
s -= {"a"}
s.add("d")
"b" in s
s |= {"e"}
s.add("b")
print(sorted(s))
s = {1, 2}
2 in s
s.discard(2)
s.add(2)
print(s)

# Keys of many kinds through the get-then-store path, with table growth.
d = {}
for i in range(300):
    k = (i % 37, str(i % 11)) if i % 3 == 0 else (i % 53 if i % 3 == 1 else "w" + str(i % 29))
    d[k] = d.get(k, 0) + 1
print(len(d), sum(d.values()), list(d.items())[:5], list(d.items())[-3:])

# A collection between the look-up and the store frees the look-up's key; the
# store's key, made next, takes its slot (and so its word) and must still be
# looked up afresh.
for n in (1, 4, 9, 20):
    d = {(i, 0): i for i in range(n)}
    d[(5, 1)] = "old"
    a, b = n // 2, 5
    v = d.get((a, 0))
    gc.collect()
    d[(b, 1)] = "new"
    print(n, d[(n // 2, 0)], d[(5, 1)], len(d))
    d = {(i, 0): i for i in range(n)}
    a, b = n, 0
    v = (a, 7) in d
    gc.collect()
    d[(b, 0)] = "new"
    print(n, len(d), d[(0, 0)], list(d)[-2:])
