# list/tuple index, count and remove over items that compare plainly (ints,
# floats, strs, tuples of them) mixed with ones that need __eq__ or are
# bools, NaN and big ints: each answer and each __eq__ call as CPython's.
calls = []


class Eq:
    def __init__(self, v):
        self.v = v

    def __eq__(self, other):
        calls.append(self.v)
        return isinstance(other, Eq) and other.v == self.v or other == self.v

    def __repr__(self):
        return f"Eq({self.v})"


nan = float("nan")
big = 2**40
items = [3, 1.5, "a", (1, "b"), True, nan, big, Eq(7), 3, 7, "a", Eq(3), 1]


def attempt(label, f):
    calls.clear()
    try:
        r = f()
    except ValueError as e:
        r = f"ValueError: {e}"
    print(label, r, calls[:])


for x in (3, 1.5, 1, 1.0, True, "a", (1, "b"), nan, big, 2**40 + 0, 7, Eq(3), "zz", 99):
    attempt(f"index {x!r}", lambda: items.index(x))
    attempt(f"count {x!r}", lambda: items.count(x))
    attempt(f"tuple {x!r}", lambda: tuple(items).index(x) if x in items else tuple(items).count(x))

for start, stop in ((1, None), (-5, None), (0, 3), (8, -1), (9, 100), (12, 2), (-100, 100)):
    attempt(f"index 3 [{start}:{stop}]", lambda: items.index(3, start, stop) if stop is not None else items.index(3, start))
    attempt(f"index 'a' [{start}:{stop}]", lambda: items.index("a", start, stop) if stop is not None else items.index("a", start))

for x in (7, "a", 1, 3, 99):
    left = list(items)
    attempt(f"remove {x!r}", lambda: (left.remove(x), len(left), left.index(x) if x in left else -1)[1:])
