# yield from a list or tuple: its items reach every kind of consumer, also
# when the consumer changes part way through a delegation, and throw,
# close, errors and the delegation's end behave as they do for any
# subiterator.
import gc


def flatten(chunks):
    for chunk in chunks:
        r = yield from chunk
        yield ("end", r)


print("-- consumers")
data = [(1, 2, 3), [], [4], (5, 6)]
print(list(flatten(data)))
print([v for v in flatten(data)])
print(sum(v for v in flatten([(1, 2), [3, 4]]) if isinstance(v, int)))
print(list(enumerate(flatten([(7, 8)]))))
print(list(zip(flatten([(1, 2, 3)]), "abcdef")))
print(sorted(flatten([[3, 1], (2,)]), key=str))


print("-- consumers changing part way")
g = flatten([(1, 2, 3, 4, 5, 6), (7,)])
for v in g:
    print("for", v)
    if v == 2:
        break
print("next", next(g))
print("send", g.send(None))
for v in g:
    print("for", v)
    if v == 5:
        break
print("rest", list(g))
try:
    next(g)
except StopIteration as e:
    print("StopIteration", e.value)


print("-- nested delegation")
def outer():
    r = yield from flatten([(1, 2), (3,)])
    print("  outer got", r)
    r = yield from [10, 20]
    print("  outer got", r)
    return "done"

o = outer()
print(next(o), o.send(None))
for v in o:
    print("for", v)
o = outer()
try:
    while True:
        print("next", next(o))
except StopIteration as e:
    print("StopIteration", e.value)


print("-- the list changes under the delegation")
items = [1, 2]
def over_list():
    r = yield from items
    yield ("end", r)

g = over_list()
print(next(g))
items.append(3)
print([v for v in g])
items[:] = [1, 2, 3, 4]
g = over_list()
for v in g:
    print("for", v)
    if v == 2:
        del items[2:]
print("after", items)


print("-- throw and close mid-delegation")
def guarded():
    try:
        yield from (1, 2, 3)
    except KeyError as e:
        print("  caught", repr(e))
        yield "recovered"
    finally:
        print("  finally")

g = guarded()
for v in g:
    print("for", v)
    if v == 2:
        break
print(g.throw(KeyError("k")))
print(list(g))
g = guarded()
print(next(g), next(g))
g.close()
print("closed; next gives", list(g))
g = guarded()
for v in g:
    break
try:
    g.throw(ValueError("v"))
except ValueError as e:
    print("escaped", repr(e))


print("-- errors from the delegating frame")
def failing():
    yield from [1, 2]
    raise RuntimeError("after the list")

g = failing()
try:
    for v in g:
        print("for", v)
except RuntimeError as e:
    print("raised", e)
print(list(g))


def self_driving():
    yield from [1, 2]
    yield next(me)

me = self_driving()
try:
    for v in me:
        print("for", v)
except ValueError as e:
    print("ValueError", e)


def leaks_stop():
    yield from [1]
    raise StopIteration("inner")

try:
    for v in leaks_stop():
        print("for", v)
except RuntimeError as e:
    print("RuntimeError", e, "| cause:", repr(e.__cause__))


print("-- empty and one-item delegations")
def shapes():
    yield from []
    yield from ()
    yield from [None]
    yield from ((),)
    return "shapes"

print(list(shapes()))
g = shapes()
print([next(g), next(g)])


print("-- collected while waiting in a delegation")
def held():
    try:
        yield from [1, 2, 3]
    finally:
        print("  held finally")

g = held()
for v in g:
    break
del g
gc.collect()
print("collected")
