# map, filter, zip and enumerate step list, tuple and range sources by their
# cursors; every consumer sees the same items as a for loop. Sources that
# change, are shared, end early, raise, or run past small ints.
import gc


def gen(xs):
    for x in xs:
        yield x


def boom_after(n):
    for i in range(n):
        yield i
    raise ValueError("source failed")


class Steps:
    # A __next__ in Python that collects, so the items already drawn must
    # stay alive.
    def __init__(self, n):
        self.i = 0
        self.n = n

    def __iter__(self):
        return self

    def __next__(self):
        gc.collect()
        if self.i >= self.n:
            raise StopIteration
        self.i += 1
        return [self.i] * 2


class Ticker:
    def __init__(self):
        self.n = 0

    def tick(self):
        self.n += 1
        return self.n

    def tick_by(self, step=2):
        self.n += step
        return self.n

    def stop_at_three(self):
        self.n += 1
        if self.n == 3:
            raise StopIteration
        return self.n

    def fail_at_two(self):
        self.n += 1
        if self.n == 2:
            raise ValueError("tick failed")
        return self.n


def spent(c):
    # iter(callable, sentinel) ends for good at the sentinel; enumerate and
    # zip made over it afterwards give nothing.
    return list(c), list(enumerate(c)), list(zip(c, "ab")), next(c, "end")


def show(label, make):
    try:
        print(label, make())
    except Exception as e:
        print(label, "raised", type(e).__name__, e)


BIG = 2**31
CASES = [
    ("map range", lambda: list(map(abs, range(-3, 3)))),
    ("map range step", lambda: list(map(abs, range(10, -10, -7)))),
    ("map range big", lambda: list(map(abs, range(BIG - 2, BIG + 2)))),
    ("map range neg big", lambda: list(map(abs, range(-BIG - 2, -BIG + 2)))),
    ("map huge step", lambda: list(map(abs, range(5, 2**62, 2**61)))),
    ("map tuple", lambda: tuple(map(str, (1, 2, 3)))),
    ("map two", lambda: list(map(max, [1, 5, 2], range(3, 0, -1)))),
    ("map nine", lambda: list(map(lambda *a: sum(a), *[range(i, i + 3) for i in range(9)]))),
    ("map later raises", lambda: list(map(max, [1, 2, 3], boom_after(2)))),
    ("map collects", lambda: list(map(len, Steps(3)))),
    ("filter range", lambda: list(filter(None, range(-2, 3)))),
    ("filter tuple", lambda: list(filter(lambda x: x % 2, (1, 2, 3, 4, 5)))),
    ("zip ranges", lambda: list(zip(range(3), range(10, 13), "abc"))),
    ("zip uneven", lambda: list(zip([1, 2, 3], (4,), range(9)))),
    ("zip nine", lambda: list(zip(*[range(i, i + 2) for i in range(9)]))),
    ("zip collects", lambda: list(zip(Steps(2), Steps(3), range(5)))),
    ("zip gen raises", lambda: list(zip(range(5), boom_after(2)))),
    ("zip empty", lambda: (list(zip()), list(zip([], range(3))))),
    ("enumerate range", lambda: list(enumerate(range(5, 8), -1))),
    ("enumerate past small", lambda: list(enumerate("abc", BIG - 2))),
    ("enumerate tuple", lambda: dict(enumerate((7, 8, 9)))),
    ("zip strs", lambda: list(zip("ab", "h\u00e9llo", iter(range(3))))),
    ("enumerate str", lambda: list(enumerate("h\u00e9\u20acx"))),
    ("zip dict set", lambda: list(zip({1: 2, 3: 4}, {7}, range(5)))),
    ("callable method", lambda: list(iter(Ticker().tick, 4))),
    ("callable method default", lambda: list(iter(Ticker().tick_by, 6))),
    ("callable method stops", lambda: list(iter(Ticker().stop_at_three, 99))),
    ("callable method raises", lambda: list(iter(Ticker().fail_at_two, 99))),
    ("callable native method", lambda: list(iter([5, 4, 3, 2, 1].pop, 3))),
    ("callable lambda", lambda: (lambda t: list(iter(lambda: t.tick() * 10, 30)))(Ticker())),
    ("callable iterator next", lambda: list(iter(iter(range(9)).__next__, 5))),
    ("spent callable", lambda: spent(iter(iter([1, 2, 0, 3]).__next__, 0))),
    ("consumers", lambda: (sum(map(abs, range(-5, 5))), max(map(abs, [-9, 3])), sorted(map(abs, (-2, 1))),
                           set(filter(None, [0, 1, 1, 2])), "".join(map(str, range(4))),
                           any(map(abs, [0, 0, 3])), all(filter(None, range(3))), tuple(enumerate("ab")))),
    ("list of range", lambda: (list(range(0)), list(range(3, -4, -2)), list(range(BIG - 2, BIG + 1)),
                               list(range(-BIG - 1, -BIG + 1)), len(list(range(0, 10**6, 3))))),
]
for label, make in CASES:
    show(label, make)

print("-- a list that grows or shrinks under map, filter, zip and enumerate")
xs = [1, 2, 3]
out = []
for v in map(abs, xs):
    out.append(v)
    if v < 3:
        xs.append(v + 10)
print(out, xs)
xs = [1, 2, 3, 4, 5, 6]
out = []
for v in filter(None, xs):
    out.append(v)
    del xs[0]
print(out, xs)
xs = [1, 2, 3, 4]
out = []
for i, v in enumerate(xs):
    out.append((i, v))
    if i == 1:
        xs.clear()
print(out)
xs = [1, 2]
out = []
for p in zip(xs, range(6)):
    out.append(p)
    xs.append(len(xs))
print(out)

print("-- one iterator shared by sources and by the loop")
it = iter(range(7))
print(list(zip(it, it)), list(it))
it = iter([1, 2, 3, 4, 5])
print(list(map(max, it, it)), list(it))
it = iter(range(6))
out = []
for v in map(abs, it):
    out.append((v, next(it, None)))
print(out)
r = iter(range(4))
next(r)
print(list(enumerate(r)), list(enumerate(r)))

print("-- exhausted stays exhausted")
m = map(abs, [-1, -2])
print(list(m), list(m), next(m, "done"))
z = zip(range(2), gen("ab"))
print(list(z), list(z))
f = filter(None, (0, 1))
print(next(f), next(f, "end"), next(f, "end"))

print("-- a callee that raises mid-way, then the iterator goes on")
def picky(x):
    if x == 2:
        raise KeyError(x)
    return -x
m = map(picky, range(5))
out = []
while True:
    try:
        v = next(m)
    except KeyError as e:
        out.append(("err", e.args[0]))
        continue
    except StopIteration:
        break
    out.append(v)
print(out)

print("-- a generator closed under zip")
g = gen(range(10))
z = zip(g, range(10))
print(next(z))
g.close()
print(list(z))
