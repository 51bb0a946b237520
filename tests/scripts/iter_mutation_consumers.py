# expected: written by hand
# Every consumer of a dict or set cursor follows the cursor's one rule while
# script code changes the container under it: keys added are visited, keys
# removed before the cursor reaches them are skipped, and no error is raised
# (CPython raises RuntimeError "dictionary changed size during iteration").
# The consumers that collect their argument first (sorted, sum, min, max,
# and the lists that keys, values and items return) see the snapshot only.


def fresh():
    return {i: i for i in range(6)}


def changer(container, add, remove):
    """A key function that adds `add` at its first call and removes `remove`
    at its second; it records every item it is given."""
    seen = []

    def f(x):
        seen.append(x)
        if len(seen) == 1:
            for a in add:
                if isinstance(container, dict):
                    container[a] = 0
                else:
                    container.add(a)
        elif len(seen) == 2:
            for r in remove:
                if isinstance(container, dict):
                    container.pop(r, None)
                else:
                    container.discard(r)
        return x

    return f, seen


print("-- stepping consumers: 100 and 101 added at the first item, 4 removed at the second")
cases = [
    ("map", lambda d, f: list(map(f, d))),
    ("filter", lambda d, f: list(filter(f, d))),
    ("comprehension", lambda d, f: [f(k) for k in d]),
    ("set comprehension", lambda d, f: sorted({f(k) for k in d})),
    ("dict comprehension", lambda d, f: list({f(k): 1 for k in d})),
    ("generator", lambda d, f: list(f(k) for k in d)),
    ("enumerate", lambda d, f: [(i, f(k)) for i, k in enumerate(d)]),
    ("zip twice", lambda d, f: [(f(a), b) for a, b in zip(d, d)]),
    ("any", lambda d, f: any(f(k) == 101 for k in d)),
    ("all", lambda d, f: all(f(k) != 101 for k in d)),
    ("tuple of map", lambda d, f: tuple(map(f, d))),
    ("join", lambda d, f: ",".join(str(f(k)) for k in d)),
]
for name, run in cases:
    d = fresh()
    f, seen = changer(d, [100, 101], [4])
    print(name, run(d, f), seen, len(d))

print("-- the same over a set")
for name, run in cases[:4]:
    s = set(range(6))
    f, seen = changer(s, [100, 101], [4])
    print(name, run(s, f), seen, len(s))

print("-- collecting consumers see the snapshot")
collecting = [
    ("sorted", lambda d, f: sorted(d, key=f)),
    ("min", lambda d, f: min(d, key=f)),
    ("max", lambda d, f: max(d, key=f)),
    ("sum", lambda d, f: sum(map(f, list(d)))),
    ("list", lambda d, f: [f(k) for k in list(d)]),
    ("keys", lambda d, f: [f(k) for k in d.keys()]),
    ("values", lambda d, f: [f(v) for v in d.values()]),
    ("items", lambda d, f: [f(k) for k, v in d.items()]),
]
for name, run in collecting:
    d = fresh()
    f, seen = changer(d, [100, 101], [4])
    print(name, run(d, f), seen, len(d))

print("-- a loop over keys() that adds a key per key ends")
d = fresh()
for k in d.keys():
    d[k + 10] = 0
print(sorted(d))

print("-- a set that grows through several rebuilds visits each element once")
s = {0}
seen = []
for x in s:
    seen.append(x)
    if x < 300:
        s.add(x + 1)
print(len(seen), seen == list(range(301)), len(s))

print("-- `in` over a cursor whose comparisons add keys")
class Probe:
    def __init__(self, d):
        self.d = d
        self.calls = []

    def __eq__(self, other):
        self.calls.append(other)
        if other < 3:
            self.d[other + 100] = 0
        return other == 102

    __hash__ = object.__hash__

d = {0: 0, 1: 0, 2: 0}
it = iter(d)
p = Probe(d)
print(p in it, p.calls, list(it), len(d))

print("-- a generator over a dict, changed between steps")
d = fresh()
g = (k * 10 for k in d)
print(next(g), next(g))
del d[2]
d[7] = 7
print(list(g))

print("-- a loop that empties the dict stops at once")
d = fresh()
seen = []
for k in d:
    seen.append(k)
    d.clear()
print(seen, d)

