# collections: defaultdict, Counter, deque and namedtuple where they behave
# as CPython's (reprs that differ are in lib_collections_own.py).
from collections import OrderedDict, defaultdict, Counter, deque, namedtuple

# defaultdict: a missing key runs the factory once and stores the result.
dd = defaultdict(list)
dd["a"].append(1)
dd["a"].append(2)
print(dd["a"], len(dd), "a" in dd, "b" in dd)
print(dd.get("b"), dd.get("b", 0), len(dd))
dd["b"] = 5
del dd["a"]
print(list(dd), dd.pop("b"), dd.pop("zz", "none"), len(dd))
print(dd.setdefault("s", 3), dd.setdefault("s", 4))
dd.update({"u": 1}, v=2)
print(sorted(dd), list(dd.values()), list(dd.items()))
dd.clear()
print(len(dd))
plain = defaultdict()
try:
    plain["missing"]
except KeyError as e:
    print("KeyError", e)
counts = defaultdict(int, {"x": 1})
counts["x"] += 1
counts["y"] += 1
print(counts == {"x": 2, "y": 1}, counts == defaultdict(int, {"x": 2, "y": 1}), counts == {"x": 2})

# Counter: counts, missing keys count 0 without being stored.
c = Counter("abca")
print(c["a"], c["b"], c["z"], "z" in c, len(c))
print(c.most_common(1), c.most_common())
print(c.total())
c.update("aab")
c.update({"b": 10, "q": 1})
print(c["a"], c["b"], c["q"], c.most_common(2))
print(Counter(x=3, y=1)["x"], Counter()["nothing"])
print(Counter(["tie1", "tie2", "tie1", "tie2", "solo"]).most_common())

# deque: both ends, and maxlen keeps the newest items of the end fed.
d = deque([1, 2, 3])
d.append(4)
d.appendleft(0)
print(list(d), len(d), d[0], d[-1], bool(d))
print(d.pop(), d.popleft(), list(d))
d.extend([7, 8])
print(list(d))
d.clear()
print(len(d), bool(d))
try:
    d.pop()
except IndexError as e:
    print("IndexError")
try:
    d.popleft()
except IndexError as e:
    print("IndexError")
bounded = deque(maxlen=2)
for i in (1, 2, 3):
    bounded.append(i)
print(list(bounded))
bounded.appendleft(0)
print(list(bounded))
bounded.extend([5, 6, 7])
print(list(bounded), bounded.maxlen)
print(list(deque("abcd", maxlen=3)), deque().maxlen)

# namedtuple: fields from a text (commas as spaces) or a list, defaults on
# the last fields.
P = namedtuple("P", "x, y", defaults=(0,))
p = P(1)
print(p, p.x, p.y, p[0], p[1], len(p), list(p))
print(P(1, 2), P(x=3, y=4), P(5, y=6))
print(P(1, 2) == P(1, 2), P(1, 2) == (1, 2), P(1, 2) == P(2, 1))
print(hash(P(1, 2)) == hash(P(1, 2)))
print(P(1, 2) == 5, P(1, 2) != None, P(1, 2) in [None, 3, P(1, 2)])
print(p._asdict(), p._replace(y=9), P._fields)
x, y = P(7, 8)
print(x, y)
try:
    P()
except TypeError as e:
    print("TypeError")
try:
    p.z
except AttributeError:
    print("AttributeError")
Q = namedtuple("Q", ["a", "b", "c"], defaults=[2, 3])
print(Q(1), Q(1, 5), Q(1, c=9))
R = namedtuple("R", "left right")
print(R(1, 2), R.__name__)

od = OrderedDict()
od["z"] = 1
od["a"] = 2
print(list(od), isinstance(od, dict), od["a"])
