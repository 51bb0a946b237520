# Making closures: cells shared between the maker and every function made,
# together with defaults, keyword-only defaults and annotations, closures
# made in loops and comprehensions, and closures of closures.
def counter(start):
    count = start

    def bump(by=1, *, twice=False):
        nonlocal count
        count += by * (2 if twice else 1)
        return count

    def peek() -> int:
        return count

    return bump, peek


def makers(n):
    # One cell per loop variable of the maker: every lambda sees the last.
    late = [lambda: i for i in range(n)]
    fs = []
    for i in range(n):
        fs.append(lambda k=i: k * 10 + i)
    return [f() for f in late], [f() for f in fs]


def nest(a):
    b = a * 2

    def mid(c):
        def inner(d, e: str = "e", *, f=a) -> tuple:
            return a, b, c, d, e, f

        return inner

    return mid


def shared_cells():
    x, y, z = 1, 2, 3

    def get():
        return x + y * 10 + z * 100

    def set_all(v):
        nonlocal x, y, z
        x, y, z = v, v + 1, v + 2

    before = get()
    set_all(5)
    return before, get()


def main():
    bump, peek = counter(10)
    print(bump(), bump(5), bump(2, twice=True), peek())
    print(bump.__defaults__, bump(0, twice=True), sorted(peek.__annotations__), bump.__name__, peek.__qualname__)
    print(len(bump.__closure__), bump.__closure__[0] is peek.__closure__[0])

    print(makers(4))

    inner = nest(3)(4)
    print(inner(5), inner(6, "x", f=7), inner.__defaults__, inner(0, f=None)[5])
    print(sorted(inner.__annotations__), len(inner.__closure__), inner.__qualname__)
    print(shared_cells())

    # Many closures made at once, each keeping its own cell.
    adders = [(lambda k: (lambda v: v + k))(k) for k in range(3000)]
    print(sum(f(1) for f in adders), adders[1234](0))
    scale = 3
    print([x * scale for x in range(5)], list(map(lambda v: v * scale, range(4))))


main()
