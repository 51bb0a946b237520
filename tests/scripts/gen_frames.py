# What a suspended frame keeps: operands half-way through an expression,
# the exception an except block is handling, a finally block's pending
# exception, and the caller's exception as context.

print("-- operands across yields")
def operands():
    print("sum", 1 + (yield "a") + 10 * (yield "b"), [(yield "c"), "tail"])
o = operands()
print(o.send(None))
print(o.send(2))
print(o.send(3))
try:
    o.send("c-value")
except StopIteration:
    pass

print("-- handled exception kept across a yield")
def reraiser():
    try:
        raise ValueError("original")
    except ValueError:
        yield "in handler"
        raise
g = reraiser()
print(g.__next__())
try:
    raise KeyError("caller's")
except KeyError:
    try:
        g.__next__()
    except ValueError as e:
        print("re-raised", repr(e))

def context_after_yield():
    try:
        raise KeyError("k")
    except KeyError:
        yield 1
        try:
            raise TypeError("t")
        except TypeError as t:
            print("context", repr(t.__context__))
c = context_after_yield()
c.__next__()
try:
    c.__next__()
except StopIteration:
    pass

def caller_context():
    yield 1
    raise IndexError("inside")
g = caller_context()
g.__next__()
try:
    raise KeyError("outside")
except KeyError:
    try:
        g.__next__()
    except IndexError as e:
        print("context from caller", repr(e.__context__))

print("-- pending exception of a finally across a yield")
def finally_yields():
    try:
        yield 1
        raise ValueError("body")
    finally:
        yield "from finally"
        print("after the finally's yield")
f = finally_yields()
print(f.__next__())
print(f.__next__())
try:
    f.__next__()
except ValueError as e:
    print("still raised", repr(e))

print("-- nested loops and locals")
def grid(rows, cols):
    for r in rows:
        for c in cols:
            yield r + c
print([v for v in grid(["a", "b"], ["1", "2", "3"])])

def closure_gen(base):
    def add(x):
        return base + x
    for x in [1, 2, 3]:
        yield add(x)
    base = 100
    yield add(0)
print([v for v in closure_gen(10)])

print("-- generator expressions")
words = ["apple", "kiwi", "banana", "fig"]
lengths = (len(w) for w in words if len(w) > 3)
print(lengths.__next__())
print([n for n in lengths])
print([n for n in lengths])
print(sum_list := [a + b for a in "xy" for b in (c + c for c in "pq")])
nested = ((i, j) for i in [1, 2] for j in (i * 10, i * 20))
print(*nested)
