# map, filter, sorted, min and max over each kind of callee: natives,
# library classes, user classes, Python functions, lambdas, methods,
# callable instances; errors and StopIteration raised by the callee, a
# callee that changes the list being mapped, and work that allocates.


class Box:
    def __init__(self, v):
        self.v = v

    def __repr__(self):
        return f"Box({self.v})"


class Twice:
    def __call__(self, x):
        return x * 2


class Named:
    def __str__(self):
        return "named"

    def __len__(self):
        return 3

    def __int__(self):
        return 7

    def __abs__(self):
        return 9

    def __repr__(self):
        return "Named()"


def ident(x):
    return x


def with_default(x, k=10):
    return x + k


ints = [3, -1, 0, 7, -12, 2**62, -(2**62)]
strs = ["", "a", "bb", "ccc", "Mixed Case", "ünï"]

MAPS = [
    ("abs", abs, ints),
    ("str", str, ints),
    ("int", int, ["1", " -2 ", "30"]),
    ("int of float", int, [1.9, -2.5, 0.0]),
    ("float", float, [1, "2.5", -3]),
    ("len", len, strs),
    ("bool", bool, [0, 1, "", "x", [], [0], None]),
    ("repr", repr, strs),
    ("type", type, [1, "a", None, 2.0]),
    ("tuple", tuple, ["ab", [1, 2], ()]),
    ("list", list, ["ab", (1,)]),
    ("ord", ord, "az€"),
    ("chr", chr, [65, 8364]),
    ("str.upper", str.upper, strs),
    ("bound method", "-".join, ["ab", "xyz"]),
    ("function", ident, ints),
    ("default param", with_default, [1, 2]),
    ("lambda", lambda x: x * x, ints[:4]),
    ("user class", Box, [1, 2]),
    ("callable instance", Twice(), [1, "a"]),
    ("special methods", str, [Named()]),
    ("len special", len, [Named()]),
    ("int special", int, [Named()]),
    ("abs special", abs, [Named()]),
]
for label, fn, xs in MAPS:
    print("map", label, list(map(fn, xs)))
    print("filter", label, list(filter(fn, xs)))

for label, key in [("len", len), ("abs", abs), ("str", str), ("lambda", lambda s: -len(str(s))), ("function", ident)]:
    xs = strs if label in ("len", "str", "lambda") else ints
    print("sorted", label, sorted(xs, key=key), sorted(xs, key=key, reverse=True))
    print("min/max", label, min(xs, key=key), max(xs, key=key))

print("map two lists", list(map(divmod, [7, 9, -4], [2, 4])))
print("map pow", list(map(pow, [2, 3], [10, 3], [1000, 5])))
print("filter None", list(filter(None, [0, 1, "", "a", None, [0]])))

# Errors from the callee, after some items came out.
ERRORS = [
    ("abs of str", lambda: list(map(abs, [1, "x", 2]))),
    ("int of text", lambda: list(map(int, ["1", "one"]))),
    ("len of int", lambda: list(filter(len, ["a", 5]))),
    ("chr range", lambda: list(map(chr, [65, -1]))),
    ("zero division", lambda: list(map(lambda x: 1 // x, [1, 0]))),
    ("ord of two", lambda: list(map(ord, ["a", "ab"]))),
    ("not callable", lambda: list(map(5, [1]))),
    ("sorted key", lambda: sorted([1, "a"], key=abs)),
    ("max key", lambda: max(["a", 1], key=len)),
]
for label, run in ERRORS:
    try:
        run()
    except Exception as e:
        print("error", label, type(e).__name__, e)

# The iterator stays usable after an error from the callee.
it = map(abs, [1, "x", -3])
print(next(it))
try:
    next(it)
except TypeError as e:
    print("raised", e)
print(list(it))


# StopIteration from the callee ends the map, as in CPython.
def stop_at_three(x):
    if x == 3:
        raise StopIteration
    return x


print("stop", list(map(stop_at_three, range(10))))
print("stop filter", list(filter(stop_at_three, range(10))))
print("stop native", list(map(next, [iter([1]), iter([]), iter([2])])))

# A callee that changes the list being mapped.
grow = [1, 2, 3]


def appender(x):
    if len(grow) < 8:
        grow.append(x * 10)
    return x


print("grow", list(map(appender, grow)), grow)
shrink = [1, 2, 3, 4, 5, 6]
print("shrink", list(map(lambda x: shrink.pop(), shrink)), shrink)
print("pop native", list(map(list.pop, [[1, 2], [3]])))

# Callees that allocate: the items made stay alive across collections.
made = list(map(str, range(2000)))
print(len(made), made[0], made[1234], made[-1])
pairs = list(map(lambda i: [i, str(i)] * 2, range(1500)))
print(len(pairs), pairs[1499])
kept = list(filter(lambda s: len(s) == 3, map(str, range(1200))))
print(len(kept), kept[0], kept[-1])
print(sorted(map(str, range(300)), key=len)[-1], max(map(str, range(500)), key=int))
print(sum(map(len, map(str, range(10000)))))
