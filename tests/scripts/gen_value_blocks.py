# Generators whose frames run on value blocks of their own: values below a
# resumption point, calls made from a generator's body, exceptions that
# cross from a generator's frames into its resumer's, and deep recursion
# inside a generator must all leave every frame's locals and operands as
# they were.
import sys


def depth(n):
    return 0 if n == 0 else 1 + depth(n - 1)


def deep_then_yield(rounds, n):
    # Calls from the generator's body stack their frames above its own.
    for r in range(rounds):
        a, b = r, r * 2
        yield depth(n) + a + b
        yield [a, b, depth(n // 2)]


def operands_below():
    g = iter(range(100, 110))
    gen = (x * 3 for x in range(10))
    # next() and send() resumed with values of the caller still pending.
    out = [1, 2, next(gen), 4, next(gen), (next(g), next(gen), next(g))]
    total = 7 + next(gen) * (2 + next(gen))
    return out, total


def echo():
    got = []
    try:
        while True:
            v = yield len(got)
            got.append(v)
    finally:
        print("echo saw", got)


def raises_after(n, exc):
    for i in range(n):
        yield i
    raise exc


def outer_delegate():
    try:
        yield from raises_after(2, KeyError("inner"))
    except KeyError as e:
        yield "caught " + str(e)
    yield "after"


def nested_for():
    for a in raises_after(2, ValueError("deep")):
        for b in raises_after(1, IndexError("never")) if a < 0 else range(2):
            yield a, b


def recursing_gen():
    def down(n):
        return down(n + 1)
    for i in range(3):
        try:
            down(0)
        except RecursionError:
            yield "recursion", i


def handling_yield():
    try:
        raise ValueError("held")
    except ValueError:
        yield sys.exc_info()[1]
        yield sys.exc_info()[1]
    yield sys.exc_info()[1]


def self_resume():
    yield next(me)


def allocating(n):
    for i in range(n):
        yield [i] * 3, {"k": i}, "s%d" % i


def main():
    print(list(deep_then_yield(3, 400)))
    print(operands_below())

    e = echo()
    print([next(e), e.send("a"), e.send("b"), 10 + e.send("c")])
    e.close()

    try:
        acc = []
        for v in raises_after(3, OSError("boom")):
            acc.append(v)
    except OSError as ex:
        print("for loop saw", acc, repr(ex))

    print(list(outer_delegate()))
    try:
        print(list(nested_for()))
    except ValueError as ex:
        print("nested", repr(ex))

    print(list(recursing_gen()))
    print([repr(x) for x in handling_yield()])

    global me
    me = self_resume()
    try:
        next(me)
    except ValueError as ex:
        print("self", ex)

    # Natives driving generators while their own arguments wait.
    print(sorted(allocating(5), key=lambda t: -t[0][0])[0])
    print(sum(len(s) for _, _, s in allocating(50)), max(d["k"] for _, d, _ in allocating(9)))
    print(dict(zip((x for x in "abc"), (y * y for y in range(3)))))

    # A thrown exception into a generator waiting in a yield from.
    g = outer_delegate()
    print(next(g), g.throw(KeyError("thrown")), next(g))

    # A generator suspended with many values on its own stack, resumed
    # from different depths.
    def wide():
        a, b, c, d, e, f, h = range(7)
        for i in range(3):
            yield a + b + c + d + e + f + h + i
    w = wide()
    def at_depth(n):
        return next(w) if n == 0 else at_depth(n - 1)
    print(at_depth(0), at_depth(50), at_depth(200))


main()
