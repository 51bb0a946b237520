# Generator and coroutine functions called every way a call can reach them
# (positional, defaults, *args, keywords, methods, closures, natives calling
# them), with arguments bound at the call; for loops and iter() over
# generators and built-in iterators, which are their own iterators.
import functools


def pairs(a, b=10, *rest):
    yield a, b, rest
    yield a + b


def counted(n):
    for i in range(n):
        yield i
    return "done %d" % n


def with_cell(n):
    def add(x):
        return x + n
    for i in range(3):
        yield add(i)


def outer(k):
    def inner(m):
        yield k * m
        yield k + m
    return inner


class Box:
    scale = 3

    def __init__(self, v):
        self.v = v

    def items(self, n):
        for i in range(n):
            yield self.v * i

    @staticmethod
    def static_gen(n):
        yield from range(n)

    @classmethod
    def class_gen(cls, n):
        yield cls.__name__, n * cls.scale


async def coro(x):
    return x * 2


async def agen(n):
    for i in range(n):
        yield i


box = Box(7)
calls = [
    ("positional", lambda: pairs(1, 2)),
    ("defaults", lambda: pairs(1)),
    ("star rest", lambda: pairs(1, 2, 3, 4)),
    ("keywords", lambda: pairs(b=5, a=6)),
    ("star call", lambda: pairs(*[8, 9])),
    ("star star", lambda: pairs(**{"a": 1, "b": 2})),
    ("bound method", lambda: box.items(4)),
    ("class attribute", lambda: Box.items(box, 3)),
    ("method kept", lambda: (lambda m: m(2))(box.items)),
    ("staticmethod", lambda: Box.static_gen(3)),
    ("static via instance", lambda: box.static_gen(2)),
    ("classmethod", lambda: Box.class_gen(2)),
    ("closure made", lambda: outer(4)(5)),
    ("own cell", lambda: with_cell(100)),
    ("partial", lambda: functools.partial(pairs, 3)(4)),
    ("map of calls", lambda: (x for g in map(counted, [2, 3]) for x in g)),
]
for label, make in calls:
    g = make()
    print(label, type(g).__name__, list(g), list(g))

# Argument errors are raised by the call itself, not at the first next().
bad = [
    ("too many", lambda: counted(1, 2)),
    ("too few", lambda: counted()),
    ("unknown keyword", lambda: counted(m=1)),
    ("twice", lambda: pairs(1, a=2)),
]
for label, make in bad:
    try:
        make()
        print(label, "no error")
    except TypeError:
        print(label, "TypeError at the call")

# The return value, StopIteration after the end, and a finished generator.
g = counted(2)
print(next(g), next(g))
try:
    next(g)
except StopIteration as e:
    print("stop", e.value)
try:
    next(g)
except StopIteration as e:
    print("stop again", e.value)

# A generator resumed while it runs.
def reenter():
    yield next(me)


me = reenter()
try:
    next(me)
except ValueError as e:
    print("ValueError", e)

# Coroutines and async generators are made by the same call and are not
# run by it.
c = coro(21)
print(type(c).__name__)
try:
    c.send(None)
except StopIteration as e:
    print("coroutine result", e.value)
a = agen(2)
print(type(a).__name__, hasattr(a, "__anext__"))

# Built-in iterators and generators are their own iterators: a for loop,
# iter() and nested iter() all step the same object.
sources = [
    ("generator", lambda: counted(4)),
    ("genexpr", lambda: (i * i for i in range(4))),
    ("zip", lambda: zip("abcd", range(4))),
    ("map", lambda: map(str, range(4))),
    ("enumerate", lambda: enumerate("wxyz")),
    ("list cursor", lambda: iter([1, 2, 3, 4])),
    ("reversed", lambda: reversed([1, 2, 3, 4])),
]
for label, make in sources:
    it = make()
    same = iter(it) is it and iter(iter(it)) is it
    first = []
    for x in it:
        first.append(x)
        if len(first) == 2:
            break
    rest = [x for x in iter(it)]
    print(label, same, first, rest, list(it))

# A generator made inside the loop header and in a comprehension, many
# times: each call makes a fresh one with its own arguments.
total = 0
for n in range(50):
    for x in counted(n % 5):
        total += x
print(total, [sum(counted(n)) for n in range(6)], sum(sum(box.items(n)) for n in range(5)))
