# Comprehensions and generator expressions over free variables of their
# function, which start with the cells taken straight off the stack: every
# kind of comprehension, cells rebound after the start (by nonlocal, by the
# comprehension's own lambdas, by the function later), a generator read
# after its function returned, tracebacks through the comprehension, the
# depth bound, and a collection in the middle of each.
import gc
import traceback


def kinds(k, m):
    xs = range(6)
    return ([x * k + m for x in xs], {x % k + m for x in xs}, {x: x * k - m for x in xs if x % 2},
            [[y * k + x * m for y in range(x)] for x in range(3)], sorted(x + k for x in xs))


print(kinds(3, 1))


def rebinding():
    k = 1
    first = [lambda: k for _ in range(2)]  # cells of the function, read at call time
    k = 2

    def bump():
        nonlocal k
        k += 10
        return k

    seen = [(k, bump(), k) for _ in range(3)]
    late = (k * x for x in range(3))
    k = 100
    return [f() for f in first], seen, list(late)


print(rebinding())


def later(k, n):
    g = (x + k + n for x in range(3))
    k += 10
    return g


gens = [later(i, 5) for i in range(3)]
gc.collect()
print([list(g) for g in gens])


def collected(k):
    return [len([gc.collect() * 0 + y + k for y in range(x)]) for x in range(4)]


print(collected(7))


def fails(k, rows):
    return [[1 // (x - k) for x in row] for row in rows]


try:
    fails(2, [[3, 4], [1, 2]])
except ZeroDivisionError:
    print([line.split(", ", 1)[1] for line in traceback.format_exc().splitlines() if line.startswith("  File ")])


def deep(n, k):
    return [deep(n - 1, k) for _ in range(k)] if n else k


try:
    deep(100000, 1)
except RecursionError:
    print("RecursionError")
print(deep(6, 1), sum(1 for _ in [deep(3, 2)]))


def leak(k):
    out = [k + x for x in range(3)]
    try:
        return out, x  # noqa: F821
    except NameError as e:
        return out, str(e)


print(leak(4))


class Holder:
    base = 5

    def scaled(self, xs):
        return [self.base * x for x in xs], {x: self.base for x in xs}


print(Holder().scaled([1, 2]))
