# Equality, membership and dict/set probes where built-in items are compared
# without the full protocol, next to items that need it (user __eq__ and
# __hash__, numbers of several kinds, NaN, nested containers).

calls = []


class Eq:
    def __init__(self, x, answer=None):
        self.x = x
        self.answer = answer

    def __eq__(self, other):
        calls.append(("eq", self.x))
        if self.answer is not None:
            return self.answer
        return isinstance(other, Eq) and other.x == self.x

    def __hash__(self):
        return hash(self.x)


class Boom:
    def __eq__(self, other):
        raise ValueError("no comparing")

    def __hash__(self):
        return 1


class Weird:
    # __eq__ answers a non-bool; containers take its truth.
    def __init__(self, answer):
        self.answer = answer

    def __eq__(self, other):
        return self.answer

    __hash__ = object.__hash__


def show(label, f):
    try:
        print(label, f())
    except Exception as e:
        print(label, "raised", type(e).__name__, e)


nan = float("nan")
s1 = "".join(["ab", "cd"])
s2 = "abc" + "d"

# str ==: distinct objects of one text, one object, different lengths and hashes.
show("str eq", lambda: [s1 == s2, s1 != s2, s1 == s1, s1 <= s1, s1 < s1, s1 >= s2, "abc" == "abd",
                        "ab" == "abc", "" == "", "é" == "é", "x" < "xy"])
show("str vs others", lambda: ["1" == 1, 1 == "1", "a" == ("a",), ("a",) == ["a"], "" == None])

# Tuples and lists of plain items, mixed numbers, nesting.
cases = [
    ((1, 2), (1, 2)), ((1, 2), (1, 2.0)), ((1, 2), (1, 3)), ((1, 2), (1, 2, 3)),
    (("op", "+"), ("op", "+")), (("op", "+"), ("op", "-")), ((1, ("a", (2.5,))), (1, ("a", (2.5,)))),
    ((1, ("a", (2.5,))), (1, ("a", (2.6,)))), ((True, 1), (1, True)), ((0,), (False,)),
    ([1, [2, [3, [4, [5, [6]]]]]], [1, [2, [3, [4, [5, [6]]]]]]), ([1, [2, [3, [4, [5, [6]]]]]], [1, [2, [3, [4, [5, [7]]]]]]),
    ((1, 2), [1, 2]), ((nan,), (nan,)), ((None, 1), (None, 1)), ((1,), (None,)),
]
for a, b in cases:
    print("seq", a, b, a == b, a != b)

# Membership: plain items, then items that need the protocol.
t = (("op", "+"), ("op", "-"))
for probe in [("op", "+"), ("op", "-"), ("op", "*"), ("op",), ["op", "+"], "op", 1]:
    print("in const tuple", probe, probe in t, probe not in t)
show("num in", lambda: [1 in (1.0,), 1.0 in [1], 2 in (1, 2.0), 3 in [1, 2], "1" in [1], 1 in ["1"]])
show("nan in", lambda: [nan in (nan,), nan in [nan], nan in {nan}, nan in {nan: 1}, (nan,) in [(nan,)]])
calls.clear()
show("user in tuple", lambda: [Eq(2) in (1, "a", Eq(2)), calls])
calls.clear()
show("user in tuple of tuples", lambda: [(1, Eq(2)) in ((1, 3), (1, Eq(2))), calls])
calls.clear()
show("plain before user", lambda: [(0, 9) in ((Eq(0, False), 9), (0, 9)), calls])
show("raising eq", lambda: 5 in (1, Boom(), 5))
show("raising eq after match", lambda: 1 in (1, Boom()))
show("raising item eq", lambda: (1, 2) == (1, Boom()))
show("unequal length lists", lambda: [1, 2] == [Boom()])
show("non-bool eq", lambda: [3 in (Weird(1),), 3 in (Weird(0),), 3 in [Weird(""), Weird("x")], (Weird([]),) == (3,)])
show("identity before eq", lambda: [(b := Boom()) in (b,), (b,) == (b,)])

# Dicts and sets keyed by tuples, strs, ints and their equal floats.
d = {}
for x in range(6):
    for y in range(6):
        d[(x, y)] = x * 10 + y
probe = tuple([2, 3])
show("tuple keys", lambda: [d[probe], d.get((5, 5)), d.get((6, 0)), (1, 1) in d, (1, 1.0) in d, d[(2.0, 3.0)],
                            len(d)])
cells = {(x, -x) for x in range(50)}
show("tuple set", lambda: [(3, -3) in cells, (3, 3) in cells, (3.0, -3) in cells, len(cells)])
names = {"".join(["k", str(i)]): i for i in range(40)}
show("str keys", lambda: [names["k" + "7"], names.get("k40"), "k39" in names, "k3" + "9" in names])
show("int and float keys", lambda: [{1: "a"}[1.0], {1.0: "b"}[1], {True: "c"}[1], {0: "z"}.get(False), 1.5 in {1: 0}])
show("hash", lambda: [hash(1) == hash(1.0), hash(0) == hash(False), hash((1, "a")) == hash((1.0, "a")),
                      hash(-1) == hash(-1.0), hash((-1,)) == hash((-1.0,))])
calls.clear()
show("user keys", lambda: [{Eq(1): "u"}[Eq(1)], Eq(2) in {Eq(2)}, Eq(3) in {Eq(4)}, len(calls) > 0])
show("raising key eq", lambda: {Boom(): 1}.get(Boom()))


class Mutator:
    # Equal to anything; empties the dict it lives in when compared.
    def __init__(self, target):
        self.target = target

    def __eq__(self, other):
        self.target.clear()
        return True

    def __hash__(self):
        return 7


class Seven:
    def __hash__(self):
        return 7

    def __eq__(self, other):
        return False


m = {}
m[Mutator(m)] = "m"
show("mutation during eq", lambda: [m.get(Seven()), Seven() in m, len(m)])
m2 = {}
m2[Seven()] = "s"
m2[Mutator(m2)] = "t"
show("mutation during eq 2", lambda: [Mutator(m2) in m2, len(m2)])

# A list changed by an item's __eq__ while membership walks it.


class Shrink:
    def __init__(self, target):
        self.target = target

    def __eq__(self, other):
        del self.target[:]
        return False

    __hash__ = object.__hash__


lst = [1, 2]
lst.insert(0, Shrink(lst))
show("list shrinks during in", lambda: [99 in lst, lst])

# Ordering of tuples with floats and ints (heap entries).
pairs = [(2.5, 1), (2.5, 0), (1.0, 9), (nan, 1), (2, 3), (2.0, 2)]
show("tuple order", lambda: [[a < b for b in pairs] for a in pairs])
show("tuple order user", lambda: (1, Eq(1)) < (1, Eq(2)))

# Comparisons whose answer a jump takes at once: non-bool answers go through
# their truth, raising ones through the handler.
for answer in [[], [0], 0, 2, "", "x", None]:
    w = Weird(answer)
    branch = "then" if w == 1 else "else"
    negated = "then" if w != 1 else "else"
    print("branch", repr(answer), branch, negated, repr(w == 1), "a" == "a" if answer else "b" != "b")
try:
    if Boom() == 1:
        print("not reached")
except ValueError as e:
    print("branch raised", e)
words = ["".join(["a", "b"]), "ab", "ba", "a" + "b"]
print("str branches", [("same" if w == "ab" else "other") for w in words],
      [("lt" if w < "b" else "ge") for w in words], [("ne" if w != words[0] else "eq") for w in words])

# list.index, count and remove: plain items decided at once, others by ==.
items = [1, 2.0, "ab", (1, "x"), [2, 3], nan, Eq(5), 2]
calls.clear()
print("index", items.index(2), items.index(1.0), items.index("a" + "b"), items.index((1.0, "x")),
      items.index([2.0, 3]), items.index(nan), items.index(Eq(5)), calls)
calls.clear()
print("count", items.count(2), items.count(True), items.count(("ab",)), items.count(Eq(5)), calls)
try:
    [Boom(), 1].index(1)
except ValueError as e:
    print("index raised", e)
print("index past user", [1, Boom()].index(1), [Weird(0), 7].count(7), [Weird(1), 7].count(7))
rm = [3, (1, 2), "x", (1, 2)]
rm.remove((1.0, 2))
print("remove", rm)
