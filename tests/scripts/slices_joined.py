# Two slices added in one expression (x[a:b:c] + y[d:e]), which the loop
# joins without making either slice: the same results as a reference built
# item by item, for lists, tuples and strs (ASCII and not), one object on
# both sides, empty and clamped ranges, and the operands that must take the
# ordinary path (other kinds, mixed kinds, big ints, __index__, unbound
# locals, a list subclass).

def indices(s, n):
    step = 1 if s.step is None else s.step
    lo, hi = (-1, n - 1) if step < 0 else (0, n)

    def bound(b, dflt):
        if b is None:
            return dflt
        b = b + n if b < 0 else b
        return min(max(b, lo), hi)

    return bound(s.start, hi if step < 0 else lo), bound(s.stop, lo if step < 0 else hi), step


def picked(x, s):
    return [x[i] for i in range(*indices(s, len(x)))]


def reference(x, s, y, t):
    items = picked(x, s) + picked(y, t)
    if isinstance(x, str):
        return "".join(items)
    return type(x)(items)


def attempt(f):
    try:
        return f()
    except (ValueError, TypeError, IndexError, UnboundLocalError) as e:
        return type(e).__name__


def joined(x, y, a, b, c, d, e):
    return x[a:b:c] + y[d:e]


def joined_sums(x, i):
    return x[:i] + x[i + 1:]


def joined_steps(x, y, a, c, d, f):
    return x[a::c] + y[d::f]


bounds = (None, 0, 1, 3, -1, -4, 9, -12)
steps = (None, 1, 2, -1, -3)
sources = ([10, 11, 12, 13, 14, 15], (20, 21, 22, 23, 24), "abcdefg", "h\u00e9llo w\u00f6rld", [], (), "")
checked = differ = 0
for x in sources:
    for y in (x, type(x)(x[:3])):
        for a in bounds:
            for b in bounds:
                for c in steps:
                    for d in (None, 1, -2):
                        got = joined(x, y, a, b, c, d, None)
                        want = reference(x, slice(a, b, c), y, slice(d, None))
                        checked += 1
                        if got != want or type(got) is not type(want):
                            differ += 1
                            print("differs", repr(x), repr(y), a, b, c, d, repr(got), repr(want))
print("joined", checked, differ)

# Both slices stepped, and sums in the bounds.
for x in ([1, 2, 3, 4, 5, 6, 7, 8, 9], (1, 2, 3, 4, 5, 6, 7), "abcdefgh"):
    for a, c, d, f in ((0, 2, 1, 2), (None, -1, -1, -2), (5, -2, None, 3), (2, 3, -3, -1)):
        got = joined_steps(x, x, a, c, d, f)
        if got != reference(x, slice(a, None, c), x, slice(d, None, f)):
            print("steps differ", repr(x), a, c, d, f, repr(got))
    print([joined_sums(x, i) for i in range(-1, len(x) + 2)])

# The result is a new object, even when one side is empty.
xs = [1, 2, 3]
r = joined(xs, xs, None, None, None, 5, None)
print(r, r is xs, r is not joined(xs, xs, None, None, None, 5, None))
print(repr(joined("ab", "cd", 0, 1, None, 5, None)), repr(joined("ab", "cd", 5, None, None, 1, None)))
print(repr(joined("", "", None, None, None, None, None)), joined((), (7,), 0, 0, None, 0, None))


# Operands the ordinary path answers: kinds that do not match, other kinds,
# bounds that are not small ints.
class Index:
    def __init__(self, n):
        self.n = n

    def __index__(self):
        return self.n


class MyList(list):
    def __add__(self, other):
        return "MyList.__add__"


print(attempt(lambda: joined([1, 2], (3, 4), 0, None, None, 0, None)),
      attempt(lambda: joined("ab", [1], 0, None, None, 0, None)),
      attempt(lambda: joined(b"abc", b"def", 1, None, None, None, 2)),
      attempt(lambda: joined(range(5), range(3), 1, None, None, None, None)),
      attempt(lambda: joined(None, [1], 0, None, None, None, None)))
print(joined([1, 2, 3, 4], [5, 6, 7], 2 ** 40, None, None, -2 ** 40, 2),
      joined((1, 2, 3), (4, 5), Index(1), None, None, None, Index(-1)),
      joined("abcd", "efgh", True, None, None, 2 ** 31, None))
print(joined(MyList([1, 2]), [3], None, None, None, None, None),
      type(joined([1, 2], MyList([3, 4]), None, None, None, 1, None)).__name__)


def unbound(x, flag):
    if flag:
        b = 2
    return x[:1] + x[:b]


print(attempt(lambda: unbound([1, 2, 3], True)), attempt(lambda: unbound([1, 2, 3], False)))


# A long result, and the joins of a recursive permutation generator.
big = list(range(300))
print(sum(joined(big, big, 10, None, None, None, -10)), len(joined(big, big, None, None, -1, 5, None)))


def permutations(items):
    if len(items) <= 1:
        yield items[:]
        return
    for i in range(len(items)):
        for p in permutations(items[:i] + items[i + 1:]):
            yield [items[i]] + p


ps = list(permutations(list(range(5))))
print(len(ps), len(set(map(tuple, ps))), ps[:3], ps[-1])
