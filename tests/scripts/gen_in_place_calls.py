# next(gen), gen.send(v), yield from and await run the generator's frame in
# the caller's loop: results, return values, exceptions with their
# tracebacks, refused resumptions, and throw/close after such runs.
import traceback


def rows(text):
    return [line.split(", ", 1)[1] for line in text.splitlines() if line.startswith("  File ")]


def echo():
    got = yield "ready"
    while got is not None:
        got = yield got * 2
    return "bye"


def sums(n):
    total = 0
    for i in range(n):
        total += yield total
    return total


def leaf(tag, n):
    for i in range(n):
        sent = yield (tag, i)
        if sent is not None:
            yield ("sent", sent)
    return tag.upper()


def middle(n):
    a = yield from leaf("a", n)
    b = yield from leaf("b", n)
    return a + b


def top(n):
    # Operands held across the delegation: (10, 20, <result>).
    r = (10, 20, (yield from middle(n)))
    yield r


def walk(depth):
    yield depth
    if depth:
        yield from walk(depth - 1)
        yield from walk(depth - 1)


def fails_after(n, exc):
    for i in range(n):
        yield i
    raise exc


def delegates_fail():
    yield "start"
    yield from fails_after(1, KeyError("deep"))


def stop_inside():
    yield 1
    raise StopIteration("leaked")


def calls_and_results():
    e = echo()
    print(next(e), e.send(3), e.send("ab"))
    try:
        e.send(None)
    except StopIteration as s:
        print("StopIteration", s.args, s.value)
    print(next(e, "after end"))
    try:
        e.send(1)
    except StopIteration as s:
        print("again", s.args)

    s = sums(4)
    print([next(s)] + [s.send(k) for k in (5, 6, 7)])
    try:
        s.send(8)
    except StopIteration as st:
        print("total", st.value)

    fresh = echo()
    try:
        fresh.send(1)
    except TypeError as err:
        print("TypeError", err)
    print(fresh.send(None), fresh.send(21))


def delegation():
    print(list(top(2)))
    g = top(2)
    print(next(g), g.send("x"), next(g), g.send(None))
    print(list(g))
    print(sum(1 for _ in walk(10)), list(walk(2)))

    d = middle(3)
    print(next(d), next(d))
    # A throw reaches the delegated-to generator suspended in place.
    try:
        d.throw(ValueError("thrown"))
    except ValueError as err:
        print("ValueError", err)
    print(next(d, "closed"))

    d = middle(3)
    next(d)
    d.close()
    print(next(d, "closed after close"))

    def catches():
        try:
            yield from fails_after(2, OSError("io"))
        except OSError as err:
            yield f"caught {err}"
        yield "after"
    print(list(catches()))


def errors_and_tracebacks():
    g = delegates_fail()
    next(g)
    try:
        g.send(None)
        next(g)
    except KeyError:
        print(rows(traceback.format_exc()))

    def run_send(gen):
        gen.send(None)
        return gen.send(None)

    try:
        run_send(fails_after(1, IndexError("ix")))
    except IndexError:
        print(rows(traceback.format_exc()))

    for how in ("next", "send", "yield from"):
        g = stop_inside()
        next(g)
        try:
            if how == "next":
                next(g)
            elif how == "send":
                g.send(None)
            else:
                list((lambda: (yield from g))())
        except RuntimeError as err:
            print(how, "RuntimeError", err, repr(err.__cause__))

    # An exception being handled when the generator runs stays the
    # context of what it raises, and is back afterwards.
    def ctx():
        yield
        raise ValueError("in gen")
    c = ctx()
    next(c)
    try:
        raise KeyError("outer")
    except KeyError:
        try:
            c.send(None)
        except ValueError as err:
            print(repr(err), repr(err.__context__))
        print(repr(traceback.format_exc().splitlines()[-1]))


def running_refused():
    def self_send():
        yield 1
        try:
            me.send(None)
        except ValueError as err:
            yield f"send: {err}"
        try:
            yield from me
        except ValueError as err:
            yield f"yield from: {err}"
    me = self_send()
    print(list(me))



class Wait:
    def __init__(self, n):
        self.n = n

    def __await__(self):
        for i in range(self.n):
            yield ("tick", i)
        return self.n * 10


async def leaf_coro(k):
    got = await Wait(k)
    return got + k


async def chain(depth):
    if depth == 0:
        return await leaf_coro(2)
    return 1 + await chain(depth - 1)


async def raises_late():
    await Wait(1)
    raise LookupError("late")


def coroutines():
    c = chain(5)
    ticks = []
    while True:
        try:
            ticks.append(c.send(None))
        except StopIteration as s:
            print(ticks, s.value)
            break
    c = raises_late()
    print(c.send(None))
    try:
        c.send(None)
    except LookupError:
        print(rows(traceback.format_exc()))


calls_and_results()
delegation()
errors_and_tracebacks()
running_refused()
coroutines()
