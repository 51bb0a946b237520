# Driving generators by hand: send, __next__, throw, close, and the
# StopIteration / RuntimeError conversions.

def counter(n):
    i = 0
    while i < n:
        got = yield i
        if got is not None:
            print("  got", got)
        i += 1
    return "done"

print("-- send and __next__")
g = counter(3)
print(g.send(None))
print(g.send("a"))
print(g.__next__())
for attempt in ["first", "second"]:
    try:
        g.send(None)
    except StopIteration as e:
        print(attempt, "StopIteration", e.args)

print("-- just started")
g = counter(2)
try:
    g.send(1)
except TypeError as e:
    print("TypeError:", e)
print(g.send(None))

print("-- return value through StopIteration")
def ret5():
    return 5
    yield
r = ret5()
try:
    r.send(None)
except StopIteration as e:
    print(e.args)
try:
    r.__next__()
except StopIteration as e:
    print(e.args)

print("-- throw")
def catcher():
    while True:
        try:
            yield "ready"
        except ValueError as e:
            print("  caught", repr(e))
c = catcher()
print(c.__next__())
print(c.throw(ValueError))
print(c.throw(ValueError("with text")))
try:
    c.throw(KeyError("k"))
except KeyError as e:
    print("propagated", repr(e))
try:
    c.__next__()
except StopIteration:
    print("finished after an uncaught throw")
try:
    c.throw(IndexError("again"))
except IndexError as e:
    print("finished generator re-raises", repr(e))

print("-- close")
def guarded():
    try:
        yield 1
        yield 2
    finally:
        print("  finally ran")
g = guarded()
print(g.__next__())
print(g.close())
print(g.close())
try:
    g.__next__()
except StopIteration:
    print("closed generator is exhausted")
g = guarded()
print(g.close())  # never started: nothing runs

def stubborn():
    try:
        yield 1
    except GeneratorExit:
        yield "ignored"
s = stubborn()
s.__next__()
try:
    s.close()
except RuntimeError as e:
    print("RuntimeError:", e)

def exits_with_other():
    try:
        yield 1
    except GeneratorExit:
        raise KeyError("from close")
x = exits_with_other()
x.__next__()
try:
    x.close()
except KeyError as e:
    print("close passes on", repr(e))

def returns_on_exit():
    try:
        yield 1
    except GeneratorExit:
        return "swallowed"
x = returns_on_exit()
x.__next__()
print(x.close())

print("-- running")
def selfish():
    yield me.__next__()
me = selfish()
try:
    me.__next__()
except ValueError as e:
    print("ValueError:", e)
try:
    me.__next__()
except StopIteration:
    print("a generator that raised is finished")

print("-- StopIteration escaping a body")
def leaky():
    yield 1
    raise StopIteration("leak")
l = leaky()
print(l.__next__())
try:
    l.__next__()
except RuntimeError as e:
    print("RuntimeError:", e, repr(e.__cause__))
def leaky2():
    yield 1
t = leaky2()
t.__next__()
try:
    t.throw(StopIteration)
except RuntimeError as e:
    print("RuntimeError:", e)
