# sum() adding as it iterates: integer runs, leaving and re-entering them,
# floats, bools, other types and errors part-way.

def show(label, v):
    print(label, type(v).__name__, v)


cases = [
    ("small", [1, 2, 3]),
    ("past 32 bits", [2**31 - 1, 1, 2**31]),
    ("back below", [2**40, -2**40, 5]),
    ("negative", [-2**31, -1, -2**33]),
    ("bools", [True, True, False]),
    ("floats", [0.1] * 10),
    ("int then float", [1, 2, 2.5, 3]),
    ("float then int", [0.5, 2**35, 1]),
    ("empty", []),
    ("int64 edge", [2**62, 2**62 - 1, -2**62, -2**62]),
]
for label, items in cases:
    show(label, sum(items))
    show(label + " gen", sum(x for x in items))

show("start", sum([1, 2], 10))
show("start kw", sum([1, 2], start=2**40))
show("bool start", sum([1], True))
show("bool start only", sum([], True))
show("float start", sum([1, 2], 0.5))
show("lists", sum([[1], [2, 3]], []))
show("tuples", sum(((1,), (2,)), ()))
marker = object()
print("start kept", sum([], marker) is marker)


class Num:
    def __init__(self, v):
        self.v = v

    def __radd__(self, other):
        print("  radd", other, self.v)
        return other + self.v

    def __add__(self, other):
        print("  add", self.v, other)
        return Num(self.v + other)


def noisy(items):
    for x in items:
        print("  yield", x if not isinstance(x, Num) else "Num")
        yield x


# Items are added as they come: each yield is followed by its addition.
show("objects", sum(noisy([1, 2**33, Num(3), 4, Num(5)])))
show("object first", sum(noisy([Num(1), 2])))
r = sum([2, 3], Num(1))
print("object start", type(r).__name__, r.v)


for label, items in [("str item", [1, 2, "x"]), ("none item", [2**40, None]),
                     ("float str", [1.5, "x"])]:
    try:
        sum(items)
    except TypeError as e:
        print(label, "TypeError", e)


def failing():
    yield 1
    yield 2
    raise ValueError("stop here")


try:
    sum(failing())
except ValueError as e:
    print("raised", e)

try:
    sum(5)
except TypeError as e:
    print("not iterable", e)

g = (i * i for i in range(10))
print("partly", next(g), sum(g), list(g))
