# Yield statements resumed by every driver (send, throw, close, for loops,
# next, native consumers), and yield from over lists and tuples: what each
# resumption gives and where a throw lands.
def stmt_yields(log):
    try:
        yield 1
        log.append("after 1")
        yield 2
    except ValueError as e:
        log.append("caught %s" % e)
        yield "handled"
    finally:
        log.append("finally")
    yield 3


def drive(label, steps):
    log = []
    g = stmt_yields(log)
    out = []
    for how, arg in steps:
        try:
            if how == "next":
                out.append(next(g))
            elif how == "send":
                out.append(g.send(arg))
            elif how == "throw":
                out.append(g.throw(arg))
            else:
                out.append(g.close())
        except StopIteration as e:
            out.append(("stop", e.value))
        except Exception as e:
            out.append((type(e).__name__, str(e)))
    print(label, out, log)


drive("sends", [("next", None), ("send", "x"), ("send", "y"), ("send", "z"), ("next", None)])
drive("throw-after-1", [("next", None), ("throw", ValueError("a")), ("next", None), ("next", None)])
drive("throw-after-2", [("next", None), ("next", None), ("throw", ValueError("b")), ("send", 5)])
drive("throw-at-3", [("next", None), ("next", None), ("next", None), ("throw", ValueError("c"))])
drive("close-1", [("next", None), ("close", None), ("next", None)])
drive("close-3", [("next", None), ("next", None), ("next", None), ("close", None)])
drive("throw-unstarted", [("throw", ValueError("d")), ("next", None)])
drive("send-unstarted", [("send", 1), ("next", None)])


# The last statement of a try body is a yield statement: close and throw
# still reach its handlers.
def last_in_try(log):
    try:
        yield "a"
    except GeneratorExit:
        log.append("exit seen")
        raise
    finally:
        log.append("cleanup")


def last_in_try_swallow(log):
    while True:
        try:
            yield "b"
        except KeyError:
            log.append("swallowed")


for make in (last_in_try, last_in_try_swallow):
    log = []
    g = make(log)
    print(make.__name__, next(g), g.throw(KeyError("k")) if make is last_in_try_swallow else None)
    g.close()
    print(make.__name__, log)


# Mixed yield statements and yield expressions: sent values reach only the
# expressions.
def mixed():
    got = []
    yield "s1"
    got.append((yield "e1"))
    yield "s2"
    got.append((yield "e2"))
    x = yield "e3"
    got.append(x)
    yield got


g = mixed()
print([next(g)] + [g.send(v) for v in ("v1", "v2", "v3", "v4", "v5")])


# A for loop, next() and native consumers over generators that use yield
# statements; the items and the state after each.
def countdown(n):
    while n:
        yield n
        n -= 1


print(list(countdown(4)), sum(countdown(100)), max(countdown(7)), sorted(countdown(3)))
it = countdown(3)
print(next(it), next(it), list(it), next(it, "done"))


# yield from over lists and tuples: each item passes up, the value of the
# yield from is None, and the list is read live.
def flat(parts):
    results = []
    for p in parts:
        results.append((yield from p))
    yield results


print(list(flat([(1, 2), [], [3], (4, 5, 6), ()])))
def flat_only(parts):
    for p in parts:
        yield from p


# Native consumers take the items of the frame's yield from in place.
print(sum(flat_only([(1, 2), [3, 4], ()])), list(flat([])), list(flat_only([[], ()])))
print(sorted(flat_only([(3, 1), [2]])), min(flat_only([[5], (4, 6)])), tuple(flat_only([range(3), (9,)])))


def live(items):
    yield from items


items = [1, 2]
g = live(items)
print(next(g))
items.append(3)
items.append(4)
print(list(g))
items = [1, 2, 3]
g = live(items)
print(next(g))
items.clear()
print(list(g))


def nested_flat(parts):
    yield from flat(parts)


print(list(nested_flat([(1,), [2, 3]])), tuple(nested_flat([[7, 8]])))
print(set(flat_only([(1, 1, 2)])), any(x == 3 for x in flat_only([[1, 2, 3, 4]])))

g = live((10, 20, 30))
print(next(g), g.send(None))
print(list(g))

g = live([1, 2, 3])
print(next(g))
try:
    g.throw(ValueError("into tuple"))
except ValueError as e:
    print("ValueError", e)
print(list(g))


def catch_in_delegate(parts):
    try:
        yield from parts
    except ValueError as e:
        yield "caught " + str(e)
    yield "end"


g = catch_in_delegate([1, 2, 3])
print(next(g), g.throw(ValueError("v")), list(g))
g = catch_in_delegate((1, 2))
print(next(g), g.close(), list(g))
