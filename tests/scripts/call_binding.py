# Binding a call's arguments to a Python function: defaults (evaluated once,
# when the def runs), *args and **kwargs, keyword-only parameters, cells for
# captured parameters, and the exact errors of a bad call; through the call
# instruction, from a built-in (map, sorted's key) and into a generator.
import functools

seed = [10]


def f(a, b=seed[0], c=[]):
    c.append(a)
    return a, b, len(c)


seed[0] = 99
print(f(1), f(2), f(3, 4), f(5, 6, []), f(7))


def star(a, b=2, *rest, **kw):
    return a, b, rest, sorted(kw.items())


print(star(1), star(1, 3), star(1, 3, 4, 5), star(1, x=1), star(*range(4), **{"y": 2}))
r1, r2 = star(1)[2], star(2)[2]
k1 = star(1)[3]
print(r1 == r2, r1 is not None, type(r1).__name__, k1)


def only_star(*args):
    return args


def only_kw(**kw):
    return kw


a1, a2 = only_star(), only_star()
d1, d2 = only_kw(), only_kw()
d1["x"] = 1
print(a1, only_star(1, 2), len(d2), d1, only_kw(a=1))


def kwonly(a, *, key=None, rev=False):
    return a, key, rev


print(kwonly(1), kwonly(1, rev=True), kwonly(a=2, key=len))


def captured(a, b=5):
    def inner():
        return a + b
    a += 1
    return inner


print(captured(1)(), captured(1, 1)(), list(map(captured, [1, 2]))[1]())
print(list(map(f, [20, 21])), sorted([3, 1, 2], key=lambda x, m=-1: m * x))
print(functools.reduce(lambda acc, x, w=2: acc + w * x, [1, 2, 3], 0))



# Bound methods and callable instances called from built-ins, with few
# arguments and with many.
class K:
    def __init__(self, m):
        self.m = m

    def key(self, x, extra=0):
        return (x * self.m + extra) % 7

    def __call__(self, *a, **kw):
        return len(a), sorted(kw)


k = K(3)
print(sorted(range(12), key=k.key), list(map(k.key, range(5), range(5))), list(map(k, range(2), range(2))))
print(list(filter(k.key, range(10))), list(map(k, *[range(2)] * 9)), functools.reduce(K(2), range(3), 0))


def gen(n, step=1, *extra):
    yield from range(0, n, step)
    yield extra


print(list(gen(5)), list(gen(5, 2)), list(gen(3, 1, "x")))



def must(a, *, k):
    return a, k


# Messages as CPython words them.
EXACT = [
    lambda: f(1, a=2),
    lambda: f(1, d=2),
    lambda: star(1, a=2),
    lambda: kwonly(1, 2),
    lambda: kwonly(1, nope=3),
    lambda: only_star(x=1),
    lambda: gen(1, 2, n=3),
    lambda: must(1, 2),
    lambda: must(1, k=2, a=3),
]
# Worded differently here: the error and the parameter it names.
NAMED = [
    lambda: f(),
    lambda: f(1, 2, 3, 4),
    lambda: star(),
    lambda: kwonly(),
    lambda: gen(),
    lambda: captured(1, 2, 3),
    lambda: list(map(f, [])) + [f(b=1)],
    lambda: must(1),
    lambda: must(k=1),
    lambda: only_kw(1),
]
for bad in EXACT + NAMED:
    try:
        bad()
        print("no error")
    except TypeError as e:
        text = str(e)
        print("TypeError:", text if bad in EXACT else text.rsplit(": ", 1)[-1] if ": " in text else "")
