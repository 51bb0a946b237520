# yield from: values, sent values, the subiterator's result, and throw and
# close passed down to the subiterator.

def inner(tag):
    got = yield tag + "1"
    print("  inner got", got)
    got = yield tag + "2"
    print("  inner got", got)
    return tag + "-result"

def outer():
    r = yield from inner("a")
    print("  outer got", r)
    r = yield from inner("b")
    print("  outer got", r)
    return "outer-result"

print("-- values, sends and results")
o = outer()
print(o.send(None))
print(o.send("x"))
print(o.send("y"))
print(o.send("z"))
try:
    o.send("w")
except StopIteration as e:
    print("StopIteration", e.args)

print("-- over built-in iterables")
def over(*its):
    for it in its:
        r = yield from it
        print("  result", r)
print([v for v in over([1, 2], (3,), "hé", {"k": 0}, b"A", [])])

print("-- nested three deep")
def leaf():
    yield 1
    yield 2
    return "leaf"
def middle():
    r = yield from leaf()
    yield r
    return "middle"
def top():
    r = yield from middle()
    yield r
print([v for v in top()])

print("-- throw goes to the subiterator")
def catching_inner():
    while True:
        try:
            yield "inner ready"
        except ValueError as e:
            print("  inner caught", repr(e))
            return "inner gave up"
def delegator():
    r = yield from catching_inner()
    print("  delegator got", r)
    yield "delegator continues"
d = delegator()
print(d.__next__())
print(d.throw(ValueError("v")))

def plain_inner():
    yield "p"
def guarded_outer():
    try:
        yield from plain_inner()
    except KeyError as e:
        print("  outer caught", repr(e))
        yield "outer recovered"
g = guarded_outer()
print(g.__next__())
print(g.throw(KeyError("k")))

def yielding_inner():
    try:
        yield 1
    except ValueError:
        yield "inner handled and yielded"
        yield "inner again"
def passthrough():
    yield from yielding_inner()
    yield "after"
p = passthrough()
p.__next__()
print(p.throw(ValueError))
print([v for v in p])

print("-- throw into yield from over a list iterator")
def over_list():
    try:
        yield from [1, 2, 3]
    except ValueError:
        yield "outer handled"
ol = over_list()
print(ol.__next__())
print(ol.throw(ValueError))

print("-- close goes to the subiterator first")
def closing_inner():
    try:
        yield 1
    finally:
        print("  inner finally")
def closing_outer():
    try:
        yield from closing_inner()
    finally:
        print("  outer finally")
c = closing_outer()
c.__next__()
print(c.close())

def refusing_inner():
    try:
        yield 1
    except GeneratorExit:
        raise KeyError("inner refuses")
def refusing_outer():
    try:
        yield from refusing_inner()
    except KeyError as e:
        print("  outer sees", repr(e))
        raise
r = refusing_outer()
r.__next__()
try:
    r.close()
except KeyError as e:
    print("close raised", repr(e))

print("-- errors from the subiterator")
def bad():
    yield 1
    raise IndexError("deep")
def wraps():
    try:
        yield from bad()
    except IndexError as e:
        yield "wrapped " + e.args[0]
print([v for v in wraps()])
def not_iterable():
    yield from 5
try:
    not_iterable().__next__()
except TypeError as e:
    print("TypeError:", e)

print("-- a deep chain")
def chain(n):
    if n == 0:
        yield "bottom"
        return 0
    r = yield from chain(n - 1)
    return r + 1
def drive():
    r = yield from chain(50)
    yield r
print([v for v in drive()])

print("-- a chain deeper than the recursion limit")
try:
    for v in chain(3000):
        print(v)
except RecursionError as e:
    print("RecursionError:", e)
print([v for v in drive()])
