# Ordering of tuples and lists decided item by item: plain items (ints,
# floats, strs, nested tuples) in one loop, anything else by the full
# protocol, with user __eq__ then the operator called as CPython calls them.

nan = float("nan")
ops = [
    ("<", lambda a, b: a < b), ("<=", lambda a, b: a <= b),
    (">", lambda a, b: a > b), (">=", lambda a, b: a >= b),
]


def row(a, b):
    out = []
    for name, f in ops:
        try:
            out.append(f(a, b))
        except TypeError as e:
            out.append("TypeError: %s" % e)
    return out


print("-- plain items")
cases = [
    ((1.5, 2), (1.5, 3)), ((2.5, 0), (1.0, 9)), ((1, 2.5), (1, 2)), ((1, 2), (1.0, 2.0)),
    (("ab", 1), ("abc", 0)), (("b",), ("a", "z")), (("", 1), ("", 1)), (("x", "y"), ("x", "y", "")),
    ((1, (2, "a")), (1, (2, "b"))), ((1, (2, (3, (4, (5, 6))))), (1, (2, (3, (4, (5, 7)))))),
    (((((((1,),),),),),), ((((((2,),),),),),)), ([1, [2, 3]], [1, [2, 3]]), ([0.5, "k"], [0.5, "j"]),
    ((-2**31, 1), (2**31 - 1, 0)), ((2**31, 1), (2**31, 2)), ((1, 2**40), (1, 2**40 + 1)),
    ((True, 2), (1, 3)), ((False,), (0.0,)), ((None,), (None,)), ((), (0,)), ((1,), ()),
    ((-0.0, 1), (0.0, 0)), ((1e308, 1), (float("inf"), 0)),
]
for a, b in cases:
    print(a, b, row(a, b))

print("-- NaN items")
for a, b in [((nan, 1), (nan, 2)), ((1, nan), (1, 2)), ((1, 2), (1, nan)),
             ((nan,), (nan, 0)), (((1, nan),), ((1, 0),)), ([nan], [1.0])]:
    print(row(a, b))

print("-- unorderable items")
for a, b in [((1, "a"), (1, 2)), ((1, None), (1, None, 0)), ((1, None), (1, 2)), (([1], 2), ((1,), 2)),
             ((1, {}), (1, {})), ([1, 2.5], [1, "x"]), ((("a",),), ((1,),))]:
    print(row(a, b))


class Rec:
    """Records each comparison it takes part in."""
    log = []

    def __init__(self, v):
        self.v = v

    def __eq__(self, other):
        Rec.log.append("eq %s" % self.v)
        return isinstance(other, Rec) and self.v == other.v

    def __lt__(self, other):
        Rec.log.append("lt %s" % self.v)
        return self.v < other.v

    def __le__(self, other):
        Rec.log.append("le %s" % self.v)
        return self.v <= other.v

    __hash__ = None


print("-- user items: == first, then the operator on the first unequal pair")
for a, b in [((1, Rec(1), 5), (1, Rec(1), 6)), ((1, Rec(1)), (1, Rec(2))), ((2.5, "s", Rec(3)), (2.5, "s", Rec(3))),
             ((0, Rec(1)), (1, Rec(0))), (((1, Rec(2)),), ((1, Rec(2)), 0)), ([Rec(4), 1], [Rec(4)])]:
    for name, f in ops:
        Rec.log.clear()
        try:
            r = f(a, b)
        except TypeError as e:
            r = "TypeError: %s" % e
        print(name, r, Rec.log)


class Shrinks:
    """An __eq__ that empties the list being compared."""

    def __init__(self, target):
        self.target = target

    def __eq__(self, other):
        self.target.clear()
        return True

    __hash__ = None


print("-- an item's __eq__ changes a container")
a = [1, 0, 3]
b = [1, 7, 2]
a[1] = Shrinks(a)
print(a < b, a, b)
a = [1, Shrinks(b := [1, 7, 2]), 3]
print(a >= b, len(a), b)
c = [5, 0, 1]
c[1] = Shrinks(c)
print(c > [5, 9], c)


class MyStr(str):
    pass


class MyTuple(tuple):
    pass


print("-- subclasses of built-ins as items")
print(("a", MyStr("b")) < ("a", "c"), (1, MyTuple((1, 2))) <= (1, (1, 2)), MyTuple((1, 2)) < (1, 3))
print(sorted([(2, "b"), (1, "z"), (2, "a"), (1.5, "q"), (1, "y")]))
print(sorted([[3, (1, 2)], [3, (1, 1)], [1, (9,)]], reverse=True))

print("-- hash of tuples: equal tuples hash alike, cached or not")
t = (1, "a", (2.0, None), -5)
u = tuple([1, "a", (2, None), -5])
print(hash(t) == hash(u), hash(t) == hash(t), hash(t) == hash(u), t == u)
print(hash((1, 2)) == hash((1.0, 2)), hash(("x",)) == hash(("x",)), hash(()) == hash(tuple()))
print(len({(i % 3, str(i % 2)) for i in range(20)}), {(1, 2): "a"}.get((1.0, 2.0)))
