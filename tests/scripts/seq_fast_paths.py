# Container operations that have quick paths for plain items must answer as
# the general protocol does: comparisons of tuples and lists (user methods,
# NaN, nesting, lengths), min and max, enumerate and zip over built-in
# cursors, and indexing of strs.

nan = float("nan")


class Gt:
    """Orders only through __gt__, and records each call."""
    calls = []

    def __init__(self, v):
        self.v = v

    def __eq__(self, other):
        Gt.calls.append("eq")
        return isinstance(other, Gt) and self.v == other.v

    def __gt__(self, other):
        Gt.calls.append("gt")
        return self.v > other.v

    __hash__ = None


class Odd:
    """A comparison answering a non-bool value."""

    def __eq__(self, other):
        return False

    def __lt__(self, other):
        return "yes"

    __hash__ = None


print("-- tuple and list order")
cases = [
    ((1, 2), (1, 3)), ((1, 2), (1, 2)), ((1, 2), (1,)), ((), ()), ((2,), (1, 9)),
    ((1.5, "a"), (1.5, "b")), ((1, 2.0), (1, 2)), ((1, (2, 3)), (1, (2, 4))),
    (("b",), ("ab",)), ((1, [2, 3]), (1, [2, 3, 0])),
    ([1, 2], [1, 3]), ([3], [1, 2]), ([], [0]), ([[1, 2]], [[1, 2]]),
    ((2**40, 1), (2**40, 2)), ((2**40,), (2**41,)), ((1, 2**40), (1, 1.5)), ((True, 1), (1, 0)),
]
for a, b in cases:
    print(a, b, a < b, a <= b, a == b, a != b, a > b, a >= b)

print("-- NaN in items")
for a, b in [((nan,), (1,)), ((1,), (nan,)), ((0, nan), (0, 1.0)), ([nan, 1], [2.0, 0]),
             (((nan,),), ((1,),))]:
    print(a < b, a <= b, a > b, a >= b)

print("-- the first unequal pair is compared with the operator itself")
Gt.calls.clear()
print((Gt(2), 0) > (Gt(1), 0), Gt.calls)
Gt.calls.clear()
print([Gt(1)] > [Gt(1), 5], Gt.calls)
print((1, Odd()) < (1, Odd()))
Gt.calls.clear()
print((Gt(1),) < (Gt(2),), Gt.calls)
try:
    (1, "a") < (1, 2)
except TypeError as e:
    print("TypeError", e)
print((1, "a") == (1, 2), [1, "a"] != [1, 2])

print("-- min and max")
for args in [(3, 1, 2), (1, 1.0), (1.0, 1), (2, 2.5, -1), (nan, 1, 2), (1, nan, 0),
             (-0.0, 0.0), (0, -0.0), (True, 0), (False, 1)]:
    print(args, min(*args), max(*args))
for seq in [[5, 3, 9], (2.5, 1, 3), [7], [1, 2, nan], ["b", "a"], [(1, 2), (1, 1)]]:
    print(seq, min(seq), max(seq))
print(min("bca"), max(range(5)), min(x * x for x in [3, -1, 2]))
print(min([3, 1, 2], key=lambda x: -x), max(1, 2, key=lambda x: -x), min([], default="none"))
try:
    min([])
except ValueError:
    print("ValueError")
try:
    max(1, "a")
except TypeError as e:
    print("TypeError", e)
try:
    max(1, 2, "x")
except TypeError as e:
    print("TypeError", e)
big = 2**40
print(min(big, 1), max(big, 1), max([1, big, 2]))

print("-- enumerate and zip")
items = [10, 20, 30]
for i, x in enumerate(items):
    if i == 0:
        items.append(40)
    print(i, x)
print(list(enumerate((1, 2), 5)), list(enumerate(range(3), -1)))
print(list(enumerate(range(2), 2**31 - 1)), list(enumerate([], 3)))
print(list(enumerate("ab")), list(enumerate({"k": 1})), list(enumerate(x for x in [7, 8])))
it = iter([1, 2, 3, 4])
print(list(zip(it, [0])), list(it))
it = iter([1, 2, 3])
print(list(zip([0, 0], it)), list(it))
print(list(zip(range(3), (4, 5, 6), [7, 8, 9])), list(zip()), list(zip([1, 2])))
print(list(zip(*[range(i, i + 2) for i in range(10)])))
print(list(zip("ab", [1, 2])), list(zip({1: 0}, range(5))))
rows = [[1, 2], [3, 4]]
print([sum(a * b for a, b in zip(r, c)) for r in rows for c in zip(*rows)])
e = enumerate([1])
print(next(e), next(e, "end"))

print("-- str index")
s = "hello"
print(s[0], s[4], s[-1], s[-5], s[1:3], "é€a"[1], "é€a"[-1])
for bad in (5, -6):
    try:
        s[bad]
    except IndexError as e:
        print("IndexError", e)

print("abc"[True], "abc"[False])

print("-- in over lists and tuples")


class AnyEq:
    def __eq__(self, other):
        return other == 7


seq = [1, 2.0, "a", nan, None]
for x in (1, 1.0, 2, "a", "b", nan, 3, True, None, AnyEq()):
    print(repr(x) if not isinstance(x, AnyEq) else "AnyEq", x in seq, x in tuple(seq))
print(7 in [1, AnyEq()], "x" in ("y", AnyEq()), 2**40 in [1, 2**40], 2**40 + 0.0 in [2**40])

print("-- dict items and values, set add")
d = {"a": 1, "b": 2, "c": 3}
del d["b"]
d["z"] = 26
print(list(d.items()), list(d.values()), sorted(d.values()))
s = set()
for v in (1, 1.0, "x", (1, 2), True):
    s.add(v)
print(sorted(map(repr, s)))
try:
    s.add([1])
except TypeError:
    print("TypeError")

print("-- dict keys equal but made apart")
k = "".join(["ke", "y"])
d = {(1, 2): "a", ("x", (3, 4)): "b", "key": "c", (): "e", (1, (2, (3,))): "n"}
probes = [(1, 2.0), (1.0, 2), (True, 2), ("x", (3, 4)), ("x", (3, 4.5)), k, "kez", tuple(),
          (1, (2, (3.0,))), (1, 2, 3), (2, 1)]
for p in probes:
    print(repr(p), d.get(p, "-"), p in d, p in set(d))
