# expected: written by hand
# collections as this runtime keeps it small: defaultdict and Counter are
# wrappers, not dicts (their reprs, keys() giving lists), deque's repr does
# not show maxlen, namedtuple instances are not tuples, and extra
# positional values are kept as further items.
from collections import defaultdict, Counter, deque, namedtuple

dd = defaultdict(list)
dd["k"]
print(dd, isinstance(dd, dict))
print(dd.keys(), dd.values(), dd.items())
print(Counter("aab"), isinstance(Counter(), defaultdict))
print(deque([1, 2], maxlen=5))
P = namedtuple("P", "x y")
p = P(1, 2, 3)
print(p, len(p), list(p), isinstance(p, tuple))
print(P(1, 2, extra=5))
c = Counter()
c.update(None)
c.update(a=5)
print(c["a"], Counter(a=5)["a"])
try:
    deque().pop()
except IndexError as e:
    print(e)
