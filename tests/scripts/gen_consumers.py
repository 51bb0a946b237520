# Built-ins consuming generators (list, tuple, set, sorted, join, min, max,
# sum, any, all): items, sends, refusals, errors inside and after, early
# stops that leave the generator suspended, yield from, generators across
# collections; generator expressions' own objects.
import gc


def trace(log, n, sent=None):
    # Records what each yield gives back; a consumer always sends None.
    try:
        for i in range(n):
            got = yield i
            log.append(("got", i, got))
    finally:
        log.append("closed")


log = []
print(list(trace(log, 3)), log)
log = []
print(tuple(trace(log, 2)), sorted(trace([], 4), reverse=True), log)
print(set(x % 3 for x in range(10)), "-".join(str(x) for x in range(5)))
print(min(x for x in [3, 1, 2]), max(x * 0.5 for x in range(5)), min((s for s in ["b", "a"]), key=len))
print(max((x for x in []), default="none"), min(x for x in [2, 1.0, 1]), max(x for x in [1, True]))


def mixed():
    yield 1
    yield 2 ** 40
    yield 2.5
    yield True
    yield 3
    yield -7


print(sum(mixed()), sum(mixed(), 10), sum(mixed(), 0.5), sum((x for x in [0.25, 0.5, 2]), 1.0))
print(sum(x for x in [2 ** 62, 2 ** 61, -(2 ** 62)]), sum(x for x in [1.5, 2, 3]))


class Num:
    def __init__(self, v):
        self.v = v

    def __add__(self, other):
        return Num(self.v + (other.v if isinstance(other, Num) else other))

    __radd__ = __add__


print(sum(Num(i) for i in range(4)).v, sum((i if i % 2 else Num(i) for i in range(5)), 0).v)


class Truth:
    calls = 0

    def __init__(self, t):
        self.t = t

    def __bool__(self):
        Truth.calls += 1
        return self.t


print(any(x for x in [0, None, False, 0.0, "", Truth(False), 3]), all(x for x in [1, True, "a", Truth(True), 0]))
print(Truth.calls, any(x for x in []), all(x for x in []), any(x for x in [None, [1]]), all(x for x in [1, []]))
print(all(x for x in [{1: 2}, (0,), {0}, frozenset([1]), "s", 2 ** 40, 0.5, float("nan")]), all(x for x in [{}, 1]))
print(any(x for x in [(), set(), frozenset(), "", 0 * 2 ** 40, 0.0, -0.0, range(0)]), any(x for x in [range(2)]))

# any()/all() stop at the deciding item and leave the rest to be read.
it = (x for x in range(10))
print(any(x == 4 for x in it), list(it))
it = (x for x in range(10))
print(all(x < 4 for x in it), next(it), list(it))
log = []
g = trace(log, 10)
print(any(x > 2 for x in g), log[-1], g.gi_running if hasattr(g, "gi_running") else False)
g.close()
print(log[-1])


# A StopIteration raised inside becomes RuntimeError, for every consumer.
def leaks():
    yield 1
    raise StopIteration("inner")


CONSUMERS = [("list", list), ("tuple", tuple), ("set", set), ("sorted", sorted), ("sum", sum),
             ("min", min), ("max", max), ("any", any), ("all", all), ("join", lambda g: "".join(map(str, g)))]
for name, consumer in CONSUMERS:
    try:
        consumer(leaks())
    except RuntimeError as e:
        print(name, "RuntimeError", e, repr(e.__cause__))


# Errors raised inside, after some items were taken.
def fails_after(n):
    for i in range(n):
        yield i
    raise KeyError("late")


for name, consumer in CONSUMERS:
    try:
        consumer(fails_after(3))
    except KeyError as e:
        print(name, "KeyError", e)


# An error in the consumer's own step (unorderable, unaddable, unhashable).
for name, consumer, items in (("sorted", sorted, [1, "a"]), ("sum", sum, [1, "a"]), ("set", set, [1, 2]),
                              ("max", max, [1, None])):
    try:
        consumer(x for x in items)
    except TypeError as e:
        print(name, "TypeError", e)


# Resuming a running generator from its own body.
def selfish():
    yield 1
    yield next(me)


for name, consumer in CONSUMERS:
    me = selfish()
    try:
        consumer(me)
    except ValueError as e:
        print(name, "ValueError", e)


# A consumer inside a generator that another consumer runs.
def nested(n):
    for i in range(n):
        yield sum(j for j in range(i)) + len(list(k for k in range(i)))


print(list(nested(5)), sum(nested(5)), tuple(x for x in nested(4)))


# yield from inside a consumed generator: delegated items and the result.
def inner():
    got = yield "a"
    yield got
    return "r"


def outer():
    r = yield from inner()
    yield r
    yield from [1, 2]
    yield from (x * 10 for x in range(2))


print(list(outer()), [x for x in outer()])


# send() and throw() still work on a generator partly read by a built-in.
def echo():
    total = 0
    while True:
        try:
            got = yield total
        except ValueError as e:
            got = len(str(e))
        if got is None:
            return
        total += got


e = echo()
print(next(e), e.send(5), e.throw(ValueError("four")), e.send(1))
try:
    e.send(None)
except StopIteration as s:
    print("stopped", s.value)
e2 = echo()
try:
    e2.send(3)
except TypeError as err:
    print("TypeError", err)


# Breaking out of a for loop, closing, and an exception in the consumer's
# loop leave a suspended generator that closes once.
log = []
g = trace(log, 5)
for x in g:
    if x == 1:
        break
print(log)
g.close()
g.close()
print(log, list(g))
log = []
g = trace(log, 5)
try:
    for x in g:
        if x == 2:
            raise IndexError("in loop")
except IndexError as err:
    print(err, log)
del g
gc.collect()
print(log[-1])


# Generators kept across collections, read by turns.
keep = [(i * k for i in range(50)) for k in range(20)]
gc.collect()
print(sum(next(g) for g in keep), sum(sum(g) for g in keep[:10]))
gc.collect()
print([len(list(g)) for g in keep])


# Generator expressions: name, what they close over, late binding.
def make(k):
    return (x * k for x in range(3))


g = make(2)
print(g.__name__, repr(g).startswith("<generator object"), list(g), list(g))
gens = [(x + i for x in range(2)) for i in range(3)]
print([list(g) for g in gens])
fns = list((lambda: x) for x in range(3))
print([f() for f in fns])
print(list((a, b) for a in range(3) for b in range(a) if b != 1))
try:
    (x for x in 5)
except TypeError as err:
    print("TypeError", err)
g = (1 // x for x in [1, 0])
print(next(g))
try:
    next(g)
except ZeroDivisionError as err:
    print("ZeroDivisionError", err)
print(list(g))
g = (x for x in range(3))
print(next(g), g.send(None), g.close(), list(g))
g = (x for x in range(3))
try:
    g.throw(KeyError("k"))
except KeyError as err:
    print("KeyError", err, list(g))
