# Generator and coroutine frames are reused once their generators finish,
# thousands at a time: a new one starts with its own arguments and unbound
# locals, no handled exception and no operands of a finished one.
import sys


def filled(flag, n):
    if flag:
        x = n * 2
        y = [n] * 3
    yield n
    yield x + len(y)


def in_handler(n):
    try:
        raise KeyError(n)
    except KeyError:
        yield sys.exc_info()[1]
        yield n


def plain(n):
    yield sys.exc_info()[1]
    yield (n, n + 1, (yield n))


async def step(n):
    return n + 1


async def gathered(ns):
    total = 0
    for n in ns:
        total += await step(n)
    return total


def burst(k):
    gens = [filled(True, i) for i in range(k)] + [in_handler(i) for i in range(k)]
    out = 0
    for g in gens:
        for v in g:
            out += v if isinstance(v, int) else 1
    # Left suspended inside their handlers, then closed.
    held = [in_handler(i) for i in range(k)]
    for g in held:
        next(g)
    for g in held:
        g.close()
    return out


def main():
    print(burst(5000))
    g = filled(False, 7)
    print(next(g))
    try:
        next(g)
    except UnboundLocalError as e:
        print("unbound:", e)
    p = plain(3)
    print(next(p), next(p), p.send(10))
    c = gathered(range(1000))
    try:
        c.send(None)
    except StopIteration as s:
        print("coroutine:", s.value)
    print(burst(3000))
    print(sum(len(list(filled(True, i))) for i in range(2000)))


main()
