# Generators and coroutines started with their arguments: positional ones
# with the defaults filling the rest, keywords, a closure, locals beyond the
# parameters that start unbound, and the errors of a bad start (raised at
# the call, before any resumption).
import asyncio

base = [100]


def span(lo, hi=3, step=1):
    i = lo
    while i < hi:
        yield i
        i += step


def unbound_first(a, b=2):
    yield a, b
    yield later  # noqa: F821 (bound only after the yield)


def late(a, b=2):
    if a:
        x = a * b
        yield x
    try:
        yield x
    except NameError:
        yield "unbound"


def make(k):
    def scaled(n, m=2):
        for i in range(n):
            yield i * k * m
    return scaled


async def add(a, b=1):
    await asyncio.sleep(0)
    return a + b


print(list(span(0)), list(span(1, 5)), list(span(0, 10, 4)), list(span(hi=2, lo=0)), list(span(0, step=2)))
print(list(late(3)), list(late(0)), list(late(2, b=5)), list(make(3)(3)), list(make(1)(2, m=10)))
gens = [span(i, i + 2) for i in range(4)]
print([next(g) for g in gens], [list(g) for g in gens])
g = unbound_first(1)
print(next(g))
try:
    next(g)
except NameError as e:
    print("NameError", "later" in str(e))


async def main():
    return [await add(1), await add(1, 2), await add(b=5, a=1), sum(await asyncio.gather(*(add(i) for i in range(4))))]


print(asyncio.run(main()))

# Messages as CPython words them.
EXACT = [
    lambda: span(1, lo=2),
    lambda: span(1, x=2),
    lambda: add(1, a=2),
]
# Worded differently here: the error and the parameter it names.
NAMED = [
    lambda: span(),
    lambda: span(hi=2),
    lambda: span(1, 2, 3, 4),
    lambda: make(1)(),
    lambda: add(),
]
for bad in EXACT + NAMED:
    try:
        bad()
        print("no error")
    except TypeError as e:
        text = str(e)
        print("TypeError:", text if bad in EXACT else text.rsplit(": ", 1)[-1] if ": " in text else "")
