# close() of generators suspended at every kind of place: outside any
# handler, inside try/finally, try/except, with blocks and except blocks,
# delegating with yield from, just after a protected block has ended, and
# ignoring GeneratorExit. What runs, what close gives, and what the
# generator does afterwards must be the same whichever way close ends it.
import sys


class Guard:
    def __init__(self, name):
        self.name = name

    def __enter__(self):
        return self

    def __exit__(self, t, v, tb):
        print("  exit of", self.name, t.__name__ if t else None)
        return False


def plain():
    x = 0
    while True:
        yield x
        x += 1


def in_finally():
    try:
        yield 1
        yield 2
    finally:
        print("  finally ran")


def catches_exit():
    try:
        yield 1
    except GeneratorExit:
        print("  caught GeneratorExit")
        raise


def catches_other():
    try:
        yield 1
    except Exception:
        print("  wrongly caught", sys.exc_info()[0])
    yield 2


def in_with():
    with Guard("g"):
        yield 1


def inner():
    try:
        yield "a"
        yield "b"
    finally:
        print("  inner finally ran")


def outer():
    yield from inner()
    print("  never after the delegation")


def in_except():
    try:
        raise ValueError("held")
    except ValueError:
        yield 1
        print("  never after the yield")


def after_try():
    try:
        yield 1
    finally:
        print("  finally of the first block")
    yield 2
    print("  never after the second yield")


def first_in_try():
    try:
        yield 1
    finally:
        print("  finally at the try's first instruction")


def ignores():
    try:
        yield 1
    except GeneratorExit:
        yield "refused"


def loop_in_try():
    for i in range(5):
        try:
            yield i
        finally:
            print("  loop finally", i)


CASES = [
    ("plain", plain, 1),
    ("in_finally", in_finally, 1),
    ("catches_exit", catches_exit, 1),
    ("catches_other", catches_other, 1),
    ("in_with", in_with, 1),
    ("outer", outer, 1),
    ("in_except", in_except, 1),
    ("after_try", after_try, 2),
    ("first_in_try", first_in_try, 1),
    ("ignores", ignores, 1),
    ("loop_in_try", loop_in_try, 3),
    ("genexpr", lambda: (i * i for i in range(5)), 2),
]

for name, make, steps in CASES:
    print(name)
    g = make()
    got = [next(g) for _ in range(steps)]
    print("  took", got)
    try:
        print("  close gave", g.close())
    except RuntimeError as e:
        print("  close raised", type(e).__name__, e)
    print("  then", list(g))
    print("  close again gave", g.close())

# Closing while an exception is being handled outside leaves it in place:
# a bare raise afterwards still raises it.
for name, make, steps in CASES[:9]:
    g = make()
    for _ in range(steps):
        next(g)
    try:
        try:
            raise KeyError(name)
        except KeyError:
            g.close()
            raise
    except KeyError as e:
        print(name, "re-raised", repr(e), sys.exc_info()[0])

# Before the first step, and after the last, close does nothing.
g = in_finally()
print("unstarted close", g.close(), list(g))
g = in_finally()
print("exhausted", list(g), g.close())

# Abandoned part-way by consumers that stop early; the ones with clean-up
# run it when closed.
def watched(n, label):
    try:
        for i in range(n):
            yield i
    finally:
        print("  cleanup of", label)


print(any(x > 2 for x in range(10)), all(x < 3 for x in range(10)))
g = watched(10, "explicit")
print(any(x > 2 for x in g))
g.close()
h = (x for x in range(100))
print(next(h), next(h))
h.close()
print(list(h), next(h, "done"))
