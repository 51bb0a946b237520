# Generators whose suspended state changes shape between yields: different
# operand depths, handled exceptions that come and go, delegation, and
# resumption from different caller stack heights.


def shapes():
    yield 1
    x = [10, (yield 2), 30]
    yield x
    t = (1, 2, (3, (yield 4), 5), [(yield 6), 7])
    yield t
    try:
        raise KeyError("k")
    except KeyError as e:
        yield "in except"
        try:
            raise ValueError("v")
        except ValueError as f:
            yield ("nested", repr(f))
        yield ("outer again", repr(e))
        try:
            raise  # the handled exception survived the yields
        except KeyError as again:
            yield ("reraised", repr(again))
    try:
        yield "in try"
    finally:
        yield "in finally"
    yield "done"


def drive(g, sends):
    out = [next(g)]
    for s in sends:
        try:
            out.append(g.send(s))
        except StopIteration:
            out.append("stop")
    return out


print(drive(shapes(), ["a", None, "b", "c", None, None, None, None, None, None, None, None, None]))


def deep(n, g):
    # Resume g from a caller whose own stack is n levels deeper each time.
    if n == 0:
        return next(g, "end")
    return (n, deep(n - 1, g))


g = shapes()
print([deep(k % 5, g) for k in range(12)])


def inner():
    for i in range(3):
        got = yield i
        if got:
            yield ("inner got", got)
    return "inner result"


def outer():
    r = yield from inner()
    yield ("outer got", r)
    try:
        yield from inner()
    except ZeroDivisionError as e:
        yield ("caught", repr(e))


o = outer()
seen = [next(o), o.send(None), o.send("x"), next(o), next(o), next(o), next(o)]
seen.append(o.throw(ZeroDivisionError("z")))
print(seen)
print(list(o))

gens = [shapes() for _ in range(3)]
rows = []
for step in range(8):
    rows.append([next(gen, None) for gen in gens[: step % 3 + 1]])
print(rows)
