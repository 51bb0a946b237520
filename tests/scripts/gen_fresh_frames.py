# Generators made one after another, most of them dropped unfinished or
# ended by an exception, each start with only their own arguments, cells
# and handled exceptions; functions made from one code share its qualified
# name, and a renamed one keeps its own.
import sys


def counter(start, stop):
    n = start
    while n < stop:
        yield n
        n += 1


def handler_gen(tag):
    try:
        raise KeyError(tag)
    except KeyError:
        yield sys.exc_info()[1]
        yield sys.exc_info()[1]
    yield sys.exc_info()[1]


def fresh(tag):
    yield sys.exc_info()[1]
    yield tag


def closures(k):
    scale = k * 10
    return [(lambda x: x + scale)(1), list(x * scale for x in range(3)),
            sum(x + k for x in range(4)), tuple(y for y in (k, scale) if y)]


def broken(n):
    yield n
    raise ValueError(f"broken {n}")


results = []
for i in range(400):
    g = counter(i, i + 3)
    results.append(next(g))
    if i % 3 == 0:
        results.append(list(g))
    h = handler_gen(i)
    first = next(h)
    f = fresh(i)
    results.append((repr(first), next(f), next(f)))
    if i % 2:
        results.append(list(h))
    b = broken(i)
    try:
        results.append(list(b))
    except ValueError as e:
        results.append(str(e))
    results.append(closures(i % 7))

print(len(results), results[:12])
print(results[-12:])
print(sum(len(repr(r)) for r in results))


def make(n):
    return [(lambda: n), (lambda: n)]


fs = make(1) + make(2)
print([f.__qualname__ for f in fs], [f() for f in fs])
print(fs[0].__qualname__ is fs[2].__qualname__, fs[0].__qualname__ == fs[1].__qualname__)
print([x for x in (a + i for a in range(2)) for i in (5, 6)])
fs[0].__qualname__ = "renamed"
print(fs[0].__qualname__, fs[2].__qualname__, make(3)[0].__qualname__)
