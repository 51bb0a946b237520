# sum over list and tuple cursors, str() of small ints, str.join written in
# place, list.append's short path and the collector's leaf marking: each
# beside the values that must leave the short path.


class Num:
    def __init__(self, v):
        self.v = v

    def __radd__(self, other):
        return other + self.v * 1000

    def __add__(self, other):
        return Num(self.v + other)

    def __repr__(self):
        return "Num(%d)" % self.v


it = iter([1, 2, 3, 4])
next(it)
sums = [
    ("empty", []),
    ("ints", [1, 2, 3]),
    ("tuple", (4, 5, 6)),
    ("past 32 bits", [2**31 - 1] * 5),
    ("negatives", [-(2**31)] * 3 + [7]),
    ("float in middle", [1, 2, 0.5, 3]),
    ("bool items", [1, True, 2, False]),
    ("boxed int item", [1, 2**40, 3]),
    ("instance item", [1, 2, Num(3), 4]),
    ("partly consumed", it),
    ("range", range(10)),
    ("generator", (i * i for i in range(5))),
]
for label, seq in sums:
    print(label, sum(seq))
print("start boxed", sum([1, 2], 2**40))
print("start float", sum([1, 2], 0.25))
print("start instance", sum([1, 2], Num(5)))
print("start list", sum([[1], [2]], []))
print("empty with start", sum([], 2**40), sum((), 0.5))
try:
    sum([1, "a"])
except TypeError as e:
    print("TypeError", e)

for v in [0, 7, -7, 10, 999, -1000, 2**31 - 1, -(2**31), 2**31, 2**40, True, False, 3.0]:
    print(repr(str(v)), len(str(v)))

joins = [
    (",", []),
    (",", ["a"]),
    ("", ["", ""]),
    ("", ["a", ""]),
    ("-", ["", ""]),
    ("ab", "xyz"),
    ("", ["x" * 20, "y" * 4]),
    (", ", ("one", "two", "three")),
    ("é", ["ü", "x" * 30]),
    ("", ["€" * 10, "a" * 20]),
    ("|", (str(i) for i in range(12))),
]
for sep, items in joins:
    out = sep.join(items)
    print(repr(out), len(out), out == sep.join(list(out.split(sep))) if sep else True)
for bad in (["a", 1], ["a", "b", None], ("x", b"y")):
    try:
        ",".join(bad)
    except TypeError as e:
        print("TypeError", e)


xs = []
for i in range(5):
    xs.append(i)
print(xs)
for call in (lambda: xs.append(), lambda: list.append(5, 1)):
    try:
        call()
    except TypeError:
        print("TypeError")
print(xs)

# Leaf kinds reached only through containers must survive collections.
keep = {"r": [range(3), range(5, 0, -2)], "b": (b"ab", bytearray(b"cd")), "s": ["x" * 40, "y"]}
nested = [[str(i) * 3, range(i), (i, b"z" * i)] for i in range(200)]
junk = 0
for i in range(30000):
    junk += len([i, str(i)])
print(junk, list(keep["r"][1]), keep["b"], keep["s"][0][:3], len(nested))
print(nested[150][0], list(nested[5][1]), nested[7][2])
print(sum(len(n[0]) for n in nested))

# f-string fields: the plain ones of strs and small ints, and those that
# must take the general path; a spec longer than the parser's stack room.
x, s, big = 5, "ab", 2**40
for v in (0, -7, 2**31 - 1, -(2**31), big, True, None, 2.5, s, "", "é"):
    print(f"{v}|{v!r}|{v!s}|{str(v):>6}|")
print(f"{x:05d}|{x:>4}|{s:*^7}|{12345:,}|{2.5:.3f}|{x:{'>'}{10}}|")
print(f"{7:{'0' * 33}}|{'q':{'<' * 1}{40}}|{'é':x<{3}}|")
