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
