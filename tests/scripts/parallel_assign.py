# a, b = x, y and a, b, c = x, y, z: every value is evaluated before any
# store, the targets are stored left to right (a later target may use an
# earlier one), and other counts, starred items, nested targets and
# chained targets unpack as usual.

log = []


def v(x):
    log.append(("value", x))
    return x


class Target:
    def __setitem__(self, k, x):
        log.append(("setitem", k, x))

    def __setattr__(self, name, x):
        log.append(("setattr", name, x))


def traced():
    del log[:]
    t = Target()
    t[v("k1")], t.attr = v(1), v(2)
    t.a, t[v("k2")], t.b = v(3), v(4), v(5)
    return list(log)


print(traced())

# Swaps and rotations, of locals, globals, items and attributes.
a, b = 1, 2
a, b = b, a
x, y, z = 1, 2, 3
x, y, z = z, x, y
print(a, b, x, y, z)


def local_rotations(p):
    i, j = 0, len(p) - 1
    while i < j:
        p[i], p[j] = p[j], p[i]
        i, j = i + 1, j - 1
    q, r, s = p[0], p[1], p[2]
    p[0], p[1], p[2] = s, q, r
    return p


print(local_rotations(list(range(7))))


class Box:
    pass


box = Box()
box.u, box.w = "u", "w"
box.u, box.w = box.w, box.u
print(box.u, box.w)

# A later target sees an earlier store; [a, b] targets too.
xs = [0, 0, 0]
i = 0
i, xs[i] = 2, "set"
[m, n] = n_ = "mn", 5
print(i, xs, m, n, n_)


def attempt(f):
    try:
        return f()
    except (ValueError, TypeError) as e:
        return f"{type(e).__name__}: {e}"


def too_many():
    a, b = 1, 2, 3
    return a, b


def too_few():
    a, b, c = 1, 2
    return a, b, c


def starred():
    a, *b = 1, 2, 3
    *c, d = 4, 5
    e, f = *[6], 7
    return a, b, c, d, e, f


def nested():
    (a, b), c = (1, 2), 3
    a2, (b2, c2) = 4, [5, 6]
    return a, b, c, a2, b2, c2


print(attempt(too_many), attempt(too_few), starred(), nested())


# The generator of a swap loop still sees each value before the stores.
def fib_pairs(n):
    a, b = 0, 1
    for _ in range(n):
        yield a
        a, b = b, a + b


print(list(fib_pairs(15)))


# A store that raises: the earlier targets are set, the later ones not, and
# the traceback names the assignment's line.
import traceback


class Refuses:
    def __setitem__(self, k, x):
        raise KeyError(k)


def store_raises():
    t = Refuses()
    a = b = "unset"
    try:
        a, t["k"], b = 1, 2, 3
    except KeyError:
        rows = [line.split(", ", 1)[1] for line in traceback.format_exc().splitlines() if line.startswith("  File ")]
        return a, b, rows


print(store_raises())


# Values that suspend a generator before the tuple is built.
def sent_pair():
    a, b = (yield "first"), (yield "second")
    c, d, e = (yield "third"), a, b
    yield (a, b, c, d, e)


gen = sent_pair()
print(next(gen), gen.send("x"), gen.send("y"), gen.send("z"))


# Counts that differ, a starred target after the same values, a single
# target and four, a value that joins the unpack from a branch, and a swap
# with an iterator and a handler below it on the stack.
def others(flag, pair):
    a, = 1,
    b, c, d, e = 2, 3, 4, 5
    *f, g = b, c
    h, *i = b, c, d
    j, k = pair if flag else (b, c)
    out = []
    for n in range(3):
        try:
            j, k = k, j + n
            out.append((j, k))
        finally:
            out.append(n)
    return a, b, c, d, e, f, g, h, i, j, k, out


print(others(True, (10, 20)), others(False, None))
print(attempt(lambda: others(True, [1, 2, 3])))
