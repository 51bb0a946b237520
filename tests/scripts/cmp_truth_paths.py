# Truth in `and`/`or`, str comparisons, `in` over strs and the operators on
# strs, lists and tuples, where short paths sit ahead of the general
# protocol: built-in kinds next to user classes, errors and aliasing.
# expected: written by hand (CPython's output, except for this runtime's own
# TypeError texts)


class B:
    def __init__(self, v):
        self.v = v

    def __bool__(self):
        return self.v


class N:
    def __init__(self, n):
        self.n = n

    def __len__(self):
        return self.n


class Bad:
    def __bool__(self):
        raise ValueError("no truth")


class NotBool:
    def __bool__(self):
        return 1


def label(v):
    # User objects by their class: their reprs carry addresses.
    return type(v).__name__ if type(v).__module__ == "__main__" or type(v) is object else v


def truth_table():
    vals = [0, 1, -1, True, False, None, 0.0, -0.0, float("nan"), 2**40, -(2**40),
            "", "a", [], [0], (), (0,), {}, {1: 2}, set(), {0}, range(0), range(2),
            B(True), B(False), N(0), N(3), object()]
    for v in vals:
        name = type(v).__name__
        print(name, label(v and "and"), label(v or "or"), not v, bool(v), 1 if v else 0)
    for v in (Bad(), NotBool()):
        for f in (lambda: v and 1, lambda: v or 1, lambda: 1 if v else 0):
            try:
                print(f())
            except (ValueError, TypeError) as e:
                print(type(e).__name__, e)


class Other:
    def __eq__(self, other):
        return "Other.eq"

    def __gt__(self, other):
        return "Other.gt"


def str_compares():
    base = ["", "a", "b", "ab", "abc", "abd", "é", "a" * 20, "a" * 19 + "b", "\x00"]
    made = ["".join(list(s)) for s in base]  # equal texts, other objects
    for i, x in enumerate(base):
        for y in base + made[i:i + 1]:
            print(repr(x), repr(y), x == y, x != y, x < y, x <= y, x > y, x >= y)
    print("a" == Other(), "a" != Other(), "a" < Other())
    print("1" == 1, 1 == "1", "a" != None, None == "a", "a" == ("a",))
    for f in (lambda: "a" < 1, lambda: "a" >= None, lambda: None < "a", lambda: "a" < ["a"]):
        try:
            print(f())
        except TypeError as e:
            print("TypeError", e)
    nan = float("nan")
    print((nan, "a") == (nan, "a"), [nan] == [nan], ("a", 1) < ("a", 2), ("b",) > ("a", 9))


class Lt:
    def __init__(self, v):
        self.v = v

    def __lt__(self, other):
        print("Lt.lt", self.v, other.v)
        return self.v < other.v


def sequence_orders():
    nan = float("nan")
    seqs = [(), (1,), (2,), (1, 2), (1, (2, 3)), (1, (2, 4)), (2**40, 0), (-(2**40),), (1.5,),
            (True, 0), (nan, 1), ("a", 1), [1, 2], [2], [1, [0, 1]], [1, [0, 2]], [], [0.5, 1]]
    for x in seqs:
        row = []
        for y in seqs:
            if type(x) is not type(y):
                continue
            try:
                row.append("".join("1" if r else "0" for r in (x < y, x <= y, x > y, x >= y)))
            except TypeError as e:
                row.append("TypeError")
        print(repr(x), " ".join(row))
    print((1, Lt(1)) < (1, Lt(2)), (0, Lt(1)) < (1, Lt(0)), [3, Lt(5)] > [3, Lt(4)])
    for f in (lambda: (1,) < [1], lambda: (1, "a") < (1, 2), lambda: [None] < [None]):
        try:
            print(f())
        except TypeError as e:
            print("TypeError", e)


class Eq:
    def __init__(self, v):
        self.v = v

    def __eq__(self, other):
        print("Eq.eq", self.v)
        return self.v == getattr(other, "v", other)


def native_orders():
    # Orders taken by natives (sorted, min, max) rather than the loop.
    words = ["pear", "a", "", "apple", "é", "ab", "b" * 17, "b" * 16 + "a"]
    print(sorted(words), min(words), max(words), sorted(words, reverse=True)[:3])
    entries = [(3, "c"), (1, "z"), (2**40, "big"), (1, "a"), (2.5, "f"), (-(2**40), "neg"), (True, "t"), (0, (1, 2)), (0, (1, 1))]
    print(sorted(entries), min(entries), max(entries))
    print(sorted([[2, 1], [1, 9], [1, 8]]), sorted([[1, [2]], [1, [1, 5]], [0]]), max((1, Lt(1)), (1, Lt(2)))[1].v)
    for f in (lambda: sorted(["a", 1]), lambda: min((1, "a"), (1, 2)), lambda: max([None, None])):
        try:
            print(f())
        except TypeError as e:
            print("TypeError", e)


def dict_equality():
    nan = float("nan")
    cases = [({}, {}), ({"a": 1}, {"a": 1.0}), ({"a": 1}, {"a": True}), ({"a": 1}, {"b": 1}),
             ({"a": nan}, {"a": nan}), ({"a": [1, "x"]}, {"a": [1, "x"]}), ({"a": [1]}, {"a": (1,)}),
             ({"a": {"b": [2, {"c": 3}]}}, {"a": {"b": [2, {"c": 3}]}}),
             ({"a": {"b": [2, {"c": 3}]}}, {"a": {"b": [2, {"c": 4}]}}), ({"a": 1, "b": 2}, {"b": 2, "a": 1}),
             ({"a": "x"}, {"a": "y"}), ({"a": None}, {"a": 0}), ({1: 2**40}, {1: 2**40}), ({1: 2}, {1: 2, 3: 4}),
             ({"a": Eq(1)}, {"a": 1}), ({"a": 1}, {"a": Eq(2)}), ({"a": [Eq(3)]}, {"a": [3]})]
    for x, y in cases:
        print(x == y, x != y, y == x)
    n = float("nan")
    print({"k": n} == {"k": n}, {"k": [n]} == {"k": [n]})


def str_contains():
    hay = ["", "x", "abc", "0123456789abcdef", "0123456789abcdefg", "é", "aé"]
    for h in hay:
        print(repr(h), [c in h for c in ("a", "g", "0", "é", "", "ab", "fg", "\x00")])
    for bad in (1, None, ["a"]):
        try:
            print(bad in "abc")
        except TypeError as e:
            print("TypeError", e)
    print("a" in ("a", "b"), "c" in ["a", "b"], ("op", "+") in (("op", "+"), ("op", "-")))


class Add:
    def __add__(self, other):
        return ("Add.add", other)

    def __radd__(self, other):
        return ("Add.radd", other)

    def __mod__(self, other):
        return "Add.mod"

    def __rmod__(self, other):
        return "Add.rmod"


class Refuse:
    def __add__(self, other):
        return NotImplemented

    def __radd__(self, other):
        return NotImplemented


def operators():
    print("ab" + "cd", "" + "", "a" + "", [1] + [2, 3], () + (1,), (1, 2) + ())
    print("%d-%s" % (3, "x"), "%s" % [1], "%%" % (), "a" * 3, 2 * "ab", [0] * 2, (1,) * 0)
    print("ab" + Add(), [1] + Add(), Add() + "ab", "x%s" % label(Add()), Add() % "x")
    print({1: 2} | {3: 4}, {1, 2} - {2}, {1} | {2}, frozenset({1}) & {1, 2})
    for f in (lambda: "a" + 1, lambda: [1] + (1,), lambda: (1,) + [1], lambda: "a" - "b",
              lambda: [1] - [1], lambda: [1] + Refuse(), lambda: Refuse() + "a", lambda: "a" + None,
              lambda: {1} + {2}, lambda: "%d" % "x", lambda: [1] * "a", lambda: "a" @ "b"):
        try:
            print(f())
        except TypeError as e:
            print("TypeError", e)


def inplace():
    a = [1, 2]
    alias = a
    a += [3]
    a += (4, 5)
    a += "xy"
    a += (x * 2 for x in range(2))
    a += a
    print(a, alias is a)
    t = (1,)
    before = t
    t += (2,)
    print(t, before)
    s = "ab"
    keep = s
    s += "cd"
    s += s
    print(s, keep)
    try:
        v = [1]
        v += 5
    except TypeError as e:
        print("TypeError", e)
    try:
        w = "a"
        w += 5
    except TypeError as e:
        print("TypeError", e)


truth_table()
str_compares()
sequence_orders()
native_orders()
dict_equality()
str_contains()
operators()
inplace()
