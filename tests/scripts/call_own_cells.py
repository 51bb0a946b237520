# Functions whose parameters or locals are cells (captured by an inner
# function or generator expression), called every way a call can reach
# them: from the loop, as methods and constructors, from natives (map,
# sorted's key), with defaults and keywords, recursively and with a closure
# of their own. Each call must get fresh cells holding its own arguments.
def keep(a, b):
    # a and b are cells; c is a plain local the inner function never sees.
    c = a + b

    def get():
        return a, b

    return get, c


def bump(n):
    def inc():
        nonlocal n
        n += 1
        return n

    return inc


def depth(k, acc):
    # Every level captures its own k: the cells are not shared between calls.
    f = lambda: k
    if k == 0:
        return acc + [f()]
    return depth(k - 1, acc + [f()])


def late(x):
    # A cell that is not a parameter starts unbound.
    def read():
        return y

    try:
        read()
    except NameError as e:
        first = "unbound: " + str(e)
    y = x * 2
    return first, read()


def with_default(a, b=10):
    return (lambda: a + b)()


def outer(base):
    def mid(v):
        # mid has a closure (base) and cells of its own (v).
        return [(lambda: v + base)() for _ in range(2)]

    return mid


class Box:
    def __init__(self, v):
        self.get = lambda: v

    def scaled(self, k):
        return (lambda: self.get() * k)()

    @property
    def twice(self):
        return (lambda: self.get() * 2)()


def any_in(values, wanted):
    return all(any(w == v for v in values) for w in wanted)


def main():
    g1, c1 = keep(1, 2)
    g2, c2 = keep("x", "y")
    print(g1(), c1, g2(), c2)

    i1, i2 = bump(5), bump(100)
    print(i1(), i1(), i2(), i1())

    print(depth(4, []))
    print(late(21))
    print(with_default(1), with_default(1, 2), with_default(b=3, a=4))

    m = outer(1000)
    print(m(1), m(2))

    b = Box(7)
    print(b.get(), b.scaled(3), b.twice, Box(8).twice)

    print(list(map(lambda x: keep(x, -x)[0](), range(3))))
    print(sorted([3, 1, 2], key=lambda v: bump(v)()))
    print(any_in([1, 2, 3], [3, 1]), any_in([1, 2, 3], [4]))

    # Many calls in a row: cells of one call never leak into the next.
    fs = [keep(i, i * i)[0] for i in range(50)]
    print(sum(a + b for a, b in (f() for f in fs)))

    try:
        keep(1, 2, 3)
    except TypeError as e:
        print("TypeError:", e)


main()
