# dict(), dict.update() and {**m} from zips, sequences of pairs and dicts:
# order, replaced keys, iterator positions left behind, user __hash__/__eq__
# keys among plain ones, and failures part-way.
def show(label, d):
    print(label, d, len(d))

header = "id,item,site".split(",")
for line in ["1,bolt,north", "2,nut,south"]:
    show("zip", dict(zip(header, line.split(","))))
show("short keys", dict(zip(["a", "b"], (1, 2, 3))))
show("short values", dict(zip(("a", "b", "c"), [1])))
show("empty", dict(zip([], [1, 2])))

# Where zip leaves its iterators: the first one draws before the second ends.
for left, right in [([1, 2, 3], [4]), ([1], [4, 5, 6]), ([], [7]), ([8], [])]:
    x, y = iter(left), iter(right)
    d = dict(zip(x, y))
    print("cursors", d, list(x), list(y))
x = iter([1, 2, 3, 4])
next(x)
y = iter((10, 20))
print("started", dict(zip(x, y)), list(x), list(y))
same = iter([1, 2, 3, 4, 5])
print("one iterator twice", dict(zip(same, same)), list(same))

# Equal keys of different kinds and repeats: the first key stays, the last value wins.
show("repeats", dict(zip([1, 1.0, True, "a", "a"], "vwxyz")))
show("tuple keys", dict(zip([(0, 1), (1, 0), (0, 1)], [1, 2, 3])))
made = "".join(["k", "e", "y"])
show("equal strs", dict(zip([made, "key"], [1, 2])))

d = {"b": 0, "z": 9}
d.update(zip("abc", [1, 2, 3]))
show("update zip", d)
d.update([("z", 1), ["y", 2]], z=3)
show("update pairs", d)
show("pairs", dict([(1, 2), [3, 4], (1, 5)]))
show("tuple of pairs", dict(((1, 2), (3, 4))))
show("pairs from strs", dict(["ab", "cd"]))

e = {1: "a", 2: "b", 3: "c"}
del e[2]
e[4] = "d"
show("copy after del", dict(e))
show("merge", {**e, 0: "x", **{1: "y"}})
show("merge first", {0: "x", **e})
e.update(e)
show("self update", e)

class Sub(dict):
    pass
show("subclass", dict(Sub(a=1, b=2), c=3))

calls = []
class Key:
    def __init__(self, v):
        self.v = v
    def __hash__(self):
        calls.append(("hash", self.v))
        junk = [[i] for i in range(50)]  # garbage for the collector
        return hash(self.v)
    def __eq__(self, other):
        calls.append(("eq", self.v))
        return isinstance(other, Key) and other.v == self.v
    def __repr__(self):
        return "Key(%r)" % self.v

for build in [lambda ks, vs: dict(zip(ks, vs)), lambda ks, vs: dict(list(zip(ks, vs)))]:
    calls.clear()
    keys = ["a", Key(1), "b", Key(1), Key(2), "c"]
    d = build(keys, range(6))
    print("user keys", d, calls)
calls.clear()
d = {Key(3): 0}
d.update({"p": 1, Key(3): 2, "q": 3})
print("user keys from dict", d)

for bad in [[(1, 2), (3,)], [(1, 2), 5], [(1, 2), "abc"]]:
    d = {0: 0}
    try:
        d.update(bad)
    except (TypeError, ValueError) as exc:
        print("bad element", type(exc).__name__)
for source in [zip([1, [], 3], "abc"), [(1, "a"), ([], "b"), (3, "c")], {1: "a"}]:
    d = {0: 0}
    try:
        d.update(source)
        d.update(zip([2, {}], "xy"))
    except TypeError as exc:
        print("unhashable", type(exc).__name__, d)

big = dict(zip(range(2000), range(2000, 4000)))
print("big", len(big), big[0], big[1999], sum(big) == sum(range(2000)))
print("big pairs", len(dict((i, str(i)) for i in range(3000))), dict([(i, i) for i in range(100)])[99])
