# sum(), list() and next() driving generators: items, ends, errors and refusals.
import sys


def count(n):
    for i in range(n):
        yield i


def with_return(n):
    yield from range(n)
    return "done"


def raises_after(n):
    for i in range(n):
        yield i
    raise KeyError("mid-sum")


def leaks_stop():
    yield 1
    raise StopIteration("leaked")


def handled_yield():
    try:
        raise ValueError("inner")
    except ValueError as e:
        yield 1
        yield len(str(e))
        yield 100 if sys.exc_info()[1] is e else -100


def big_items():
    yield 2 ** 31 - 1
    yield 2 ** 31
    yield 2 ** 61
    yield 2 ** 61
    yield -(2 ** 62)


def mixed():
    yield 1
    yield 2.5
    yield True
    yield 2 ** 40


def self_sum():
    yield sum(me)


def nested(depth):
    if depth == 0:
        yield 1
    else:
        yield sum(nested(depth - 1))


cases = [
    ("count", lambda: sum(count(10))),
    ("count start", lambda: sum(count(4), 100)),
    ("count start kw", lambda: sum(count(4), start=0.5)),
    ("empty", lambda: sum(count(0))),
    ("return value ignored", lambda: sum(with_return(5))),
    ("big items", lambda: sum(big_items())),
    ("mixed", lambda: sum(mixed())),
    ("handled yield", lambda: sum(handled_yield())),
    ("genexpr", lambda: sum(x * x for x in range(50000))),
    ("genexpr floats", lambda: sum(x / 2 for x in range(7))),
    ("list", lambda: list(count(5))),
    ("list return", lambda: list(with_return(3))),
    ("nested", lambda: sum(nested(20))),
]
for name, f in cases:
    print(name, f())

for name, f in [
    ("raises mid-sum", lambda: sum(raises_after(3))),
    ("leaks stop", lambda: sum(leaks_stop())),
    ("leaks stop list", lambda: list(leaks_stop())),
    ("str item", lambda: sum(x for x in [1, "a"])),
]:
    try:
        print(name, f())
    except Exception as e:
        c = e.__cause__
        print(name, type(e).__name__, e, type(c).__name__ if c else None)

# Generators nested through sum() hit the recursion limit (a low one: the
# sanitizer build's native frames are large).
old_limit = sys.getrecursionlimit()
sys.setrecursionlimit(150)
try:
    print("too deep", sum(nested(100000)))
except RecursionError as e:
    print("too deep", type(e).__name__, e)
sys.setrecursionlimit(old_limit)
print("after too deep", sum(nested(30)))

me = self_sum()
try:
    next(me)
except ValueError as e:
    print("self sum", e)
print("after self sum", list(me))

# A generator raising mid-sum is finished; a second sum sees it empty.
g = raises_after(2)
try:
    sum(g)
except KeyError as e:
    print("first", repr(e))
print("second", sum(g), list(g))

# Abandoned mid-iteration, then resumed by sum, then closed.
log = []


def tracked(n):
    try:
        for i in range(n):
            yield i
    finally:
        log.append("closed")


t = tracked(10)
print("next", next(t), next(t))
print("rest", sum(t), log)
t = tracked(10)
next(t)
t.close()
print("closed early", log, sum(t))

# A sum abandoned by an exception from its own items leaves the generator
# suspended where it stood.
def numbers():
    yield 1
    yield "x"
    yield 3


g = numbers()
try:
    sum(g)
except TypeError as e:
    print("type error", e)
print("left", list(g))

# StopIteration value reaches next() and send().
def ret():
    yield 1
    return 42


r = ret()
next(r)
try:
    next(r)
except StopIteration as e:
    print("stop value", e.value)
print("finished sum", sum(r))

# A generator that never started, thrown into, then summed.
g = count(3)
try:
    g.throw(IndexError("thrown"))
except IndexError as e:
    print("throw before start", e)
print("after throw", sum(g))
