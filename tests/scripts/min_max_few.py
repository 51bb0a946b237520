# min and max of a few positional arguments: which of equal items wins,
# NaN, mixed numbers, user comparisons (order of calls, non-bool results,
# exceptions), error messages, and one argument taken as an iterable.
nan = float("nan")
big = 2**40


class Box:
    log = []

    def __init__(self, v, tag):
        self.v, self.tag = v, tag

    def __lt__(self, other):
        Box.log.append(("lt", self.tag, other.tag))
        junk = [str(i) * 3 for i in range(50)]  # allocates while compared
        return self.v < other.v and len(junk) > 0

    def __gt__(self, other):
        Box.log.append(("gt", self.tag, other.tag))
        return self.v > other.v

    def __repr__(self):
        return f"Box({self.v},{self.tag})"


class Truthy:
    # __lt__ and __gt__ return non-bool objects judged by truth.
    def __init__(self, v):
        self.v = v

    def __lt__(self, other):
        return [1] if self.v < other.v else ""

    def __gt__(self, other):
        return 1 if self.v > other.v else 0

    def __repr__(self):
        return f"Truthy({self.v})"


class Bad:
    def __lt__(self, other):
        raise KeyError("lt failed")

    __gt__ = __lt__


def show(x):
    return f"{type(x).__name__}:{x!r}"


cases = [
    (1, 2), (2, 1), (1, 1.0), (1.0, 1), (True, 1), (1, True), (0, False, 0.0),
    (nan, 1), (1, nan), (1, nan, 0), (nan, nan), (-0.0, 0.0), (0.0, -0.0),
    (big, 1), (1, big, -big), (big, float(big)), (2.5, 2, 3, 2.0),
    ("b", "a"), ("a", "a", "b"), ("ab", "a", "abc", ""),
    ((1, 2), (1, 1)), ((1,), (1, 0), ()), ([2], [1, 5]), (b"b", b"a", b"c"),
    (frozenset({1}), frozenset({1, 2})), (1, 2, 3, 4, 5), (5, 4, 3, 2, 1),
]
for args in cases:
    print(args, show(min(*args)), show(max(*args)))

for n in (2, 3, 4, 5):
    Box.log.clear()
    boxes = [Box(i % 2, t) for i, t in enumerate("abcde"[:n])]
    print(n, min(*boxes), max(*boxes), Box.log)

print(min(Truthy(2), Truthy(1), Truthy(3)), max(Truthy(2), Truthy(3), Truthy(3)))

errors = [
    (1, "a"), ("a", 1), (1, 2, "x"), (1, 2, 3, None), (1, Bad()), (Bad(), 1),
    ((1, "a"), (1, 2)), ({1}, {2}), (1,), (5,),
]
for args in errors:
    for name, fn in (("min", min), ("max", max)):
        try:
            print(name, show(fn(*args)))
        except Exception as e:
            print(name, type(e).__name__, e)

# One argument is an iterable, never compared with itself.
for arg in ["cab", (3, 1, 2), [nan, 1], {2: 0, 1: 0}, range(4), ("a",)]:
    print(repr(arg), min(arg), max(arg))
print(min(x for x in [2, 0, 1]), max(x for x in [2, 0, 1]))

# Keywords still take the general path.
print(min(3, 1, 2, key=lambda x: -x), max("aa", "b", key=len), min((), default=None))
