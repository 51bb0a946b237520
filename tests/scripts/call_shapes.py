# Calls and returns of Python functions in every shape the call paths tell
# apart: exact, defaulted, keyword and starred arguments; plain, closure and
# own-cell frames; methods found on the class and on the instance; classes
# whose __init__ takes each of those; returns from inside handlers; frames
# entered from natives and from generators; the recursion bound, before and
# after it moves.
import sys
import traceback


def rows(text):
    return [line.split(", ", 1)[1] for line in text.splitlines() if line.startswith("  File ")]


def exact(a, b):
    return a - b


def tail(a, b=10, c=100):
    return a + b + c


def star(*args, **kw):
    return args, sorted(kw.items())


def kwonly(a, *, k=5):
    return a * k


def adder(k):
    def add(x):
        return x + k
    return add


def counter():
    n = 0

    def bump(by):
        nonlocal n
        n += by
        return n
    return bump


def own_cell(x):
    # x lives in a cell of this frame, which the inner function reads.
    def get():
        return x
    x += 1
    return get()


class Shapes:
    def __init__(self, base):
        self.base = base

    def plus(self, x):
        return self.base + x

    def deflt(self, x, y=2):
        return self.base + x * y

    @staticmethod
    def st(x):
        return x * 3

    @classmethod
    def cm(cls, x):
        return cls.__name__, x


s = Shapes(7)
s.own = lambda x: x * 11  # found on the instance: no self
bound = s.plus
add3 = adder(3)
bump = counter()

call_table = [
    ("exact", lambda: exact(9, 4)),
    ("exact by keyword", lambda: exact(b=4, a=9)),
    ("tail one", lambda: tail(1)),
    ("tail two", lambda: tail(1, 2)),
    ("tail all", lambda: tail(1, 2, 3)),
    ("tail keyword", lambda: tail(1, c=3)),
    ("star empty", lambda: star()),
    ("star mixed", lambda: star(1, 2, z=3, a=4)),
    ("star spread", lambda: star(*[1, 2], **{"q": 1})),
    ("keyword-only", lambda: kwonly(2)),
    ("keyword-only given", lambda: kwonly(2, k=7)),
    ("closure", lambda: add3(4)),
    ("closure again", lambda: add3(add3(0))),
    ("nonlocal", lambda: (bump(2), bump(3))),
    ("own cell", lambda: own_cell(41)),
    ("method", lambda: s.plus(5)),
    ("method defaulted", lambda: s.deflt(5)),
    ("method keyword", lambda: s.deflt(5, y=4)),
    ("method bound", lambda: bound(1)),
    ("method on instance", lambda: s.own(2)),
    ("staticmethod", lambda: s.st(4)),
    ("classmethod", lambda: s.cm(4)),
    ("method through class", lambda: Shapes.plus(s, 10)),
    ("nested results", lambda: exact(exact(20, 5), exact(3, 1))),
]
for name, thunk in call_table:
    print(name, thunk())

# Wrong counts: each shape's TypeError, and the caller goes on after it.
# (A missing argument's message is not compared: it words the count apart.)
error_table = [
    ("too many", lambda: exact(1, 2, 3), True),
    ("too few", lambda: exact(1), False),
    ("method too many", lambda: s.plus(1, 2), True),
    ("method too few", lambda: s.plus(), False),
    ("init too many", lambda: Shapes(1, 2), True),
    ("init too few", lambda: Shapes(), False),
    ("unknown keyword", lambda: tail(1, d=2), True),
    ("closure too many", lambda: add3(1, 2), True),
]
for name, thunk, says in error_table:
    try:
        thunk()
    except TypeError as e:
        print(name, "TypeError", e if says else "")


# __init__ in each frame shape: plain, defaulted, keyword, with a closure,
# with a cell of its own; the instance comes back, not the frame's None.
def make_classes(scale):
    class Plain:
        def __init__(self, a):
            self.a = a

    class Defaulted:
        def __init__(self, a, b=2):
            self.a = a * b

    class Closed:
        def __init__(self, a):
            self.a = a * scale

    class OwnCell:
        def __init__(self, a):
            def get():
                return a
            a += 1
            self.a = get()

    return Plain, Defaulted, Closed, OwnCell


for cls in make_classes(10):
    objs = [cls(1), cls(a=2)]
    if cls.__name__ == "Defaulted":
        objs.append(cls(1, 5))
    print(cls.__name__, [type(o).__name__ for o in objs], [o.a for o in objs])


class BadInit:
    def __init__(self, v):
        return v


class RaisingInit:
    def __init__(self, v):
        if v:
            raise ValueError("bad %d" % v)
        self.v = v


class BadDefaultInit:
    def __init__(self, v=1, w=None):
        return w


for v in (None, 0, 5):
    try:
        print("BadInit", v, type(BadInit(v)).__name__)
    except TypeError as e:
        print("BadInit", v, "TypeError", e)
    try:
        print("BadDefaultInit", v, type(BadDefaultInit(w=v)).__name__, type(BadDefaultInit()).__name__)
    except TypeError as e:
        print("BadDefaultInit", v, "TypeError", e)
for v in (0, 3):
    try:
        print("RaisingInit", v, RaisingInit(v).v)
    except ValueError as e:
        print("RaisingInit", v, "ValueError", e)
        print(rows(traceback.format_exc()))


# Property setters in each frame shape: the result is dropped, the caller's
# stack stays as it was, a raise comes out at the assignment.
def make_setters(scale):
    class Box:
        def __init__(self):
            self.log = []

        @property
        def plain(self):
            return self.log[-1]

        @plain.setter
        def plain(self, v):
            self.log.append(v)
            return "dropped"

        @property
        def closed(self):
            return self.log[-1]

        @closed.setter
        def closed(self, v):
            self.log.append(v * scale)

        @property
        def checked(self):
            return self.log[-1]

        @checked.setter
        def checked(self, v):
            if v < 0:
                raise ValueError("negative")
            self.log.append(v)
    return Box


box = make_setters(3)()
box.plain = 1
box.closed = 2
total = [box.plain, box.closed]
for v in (4, -1):
    try:
        box.checked = v
        total.append(box.checked)
    except ValueError as e:
        total.append(repr(e))
box.plain += 10
print(total, box.log, [box.plain for _ in range(2)])


# Returns from inside handlers: the handled exception is the callee's own
# while it runs and the caller's again after it returns.
def returns_in_handler(tag):
    try:
        raise KeyError(tag)
    except KeyError:
        return repr(sys.exc_info()[1])


def returns_in_finally():
    try:
        return "try"
    finally:
        pass


def handled_after_calls():
    try:
        raise IndexError("outer")
    except IndexError:
        inner = [returns_in_handler(i) for i in range(2)]
        inner.append(returns_in_handler("x"))
        inner.append(returns_in_finally())
        return inner, repr(sys.exc_info()[1])


print(handled_after_calls())
print("after", sys.exc_info())


# A raise mid-expression in a frame with locals: the handler finds the
# operands cut to the locals' end, in plain and generator frames.
def unwind_mid_expression(v):
    a, b = 1, 2
    try:
        return [a, b, exact(v, "x")]
    except TypeError:
        return [a, b, "caught", Shapes(a).plus(b)]


def gen_unwind(n):
    t = 0
    for i in range(n):
        try:
            t += [i, 1 // (i - 1)][1]
        except ZeroDivisionError:
            t += 100
        yield t
    yield from [t, t + 1]


print(unwind_mid_expression(3), list(gen_unwind(4)))


# Tracebacks through each kind of frame (two functions in turn, so no two
# rows in a row are alike).
def deep_raise(n):
    if n == 0:
        raise RuntimeError("bottom")
    return other_raise(n - 1)


def other_raise(n):
    return deep_raise(n)


class Walker:
    def __init__(self, n):
        self.n = deep_raise(n)

    def walk(self, n):
        return add_then(n)


def add_then(n):
    return adder(1)(Walker(n).n)


for thunk in (lambda: deep_raise(2), lambda: Walker(1), lambda: Shapes(0).plus(Walker(0))):
    try:
        thunk()
    except RuntimeError:
        print(rows(traceback.format_exc()))


# Frames entered from natives: the entry frame's return leaves the native's
# run, and calls made inside it return within it.
def twice(x):
    return exact(x * 2, 0)


print(list(map(twice, [1, 2, 3])))
print(sorted([3, 1, 2], key=lambda v: exact(0, v)))
print(max([4, 9, 2], key=twice), min([4, 9, 2], key=add3))
print({k: twice(k) for k in range(3)})


class Keyed:
    def __init__(self, k):
        self.k = k

    def __eq__(self, other):
        return exact(self.k, 0) == other.k

    def __hash__(self):
        return twice(self.k)


print(Keyed(2) in {Keyed(1), Keyed(2)}, Keyed(5) in {Keyed(1)})


# Generators calling functions and functions driving generators.
def gen_calls(n):
    for i in range(n):
        got = yield exact(i, 1)
        if got is not None:
            yield Shapes(got).plus(i)


g = gen_calls(3)
print(next(g), g.send(100), next(g), list(g))
print([tail(v) for v in gen_calls(3)])


# The recursion bound: a runaway recursion of each shape raises
# RecursionError, a shallow one runs, and the bound follows the limit both
# ways and holds inside natives.
def down(n):
    return 0 if n == 0 else 1 + down(n - 1)


class Down:
    def go(self, n):
        return 0 if n == 0 else 1 + self.go(n - 1)


class DownInit:
    def __init__(self, n):
        self.n = 0 if n == 0 else 1 + DownInit(n - 1).n


def down_closure():
    def inner(n):
        return 0 if n == 0 else 1 + inner(n - 1)
    return inner


old = sys.getrecursionlimit()
for limit in (200, 1000, 5000, 300):
    sys.setrecursionlimit(limit)
    results = []
    for name, fn in (("plain", down), ("method", Down().go), ("init", lambda n: DownInit(n).n),
                     ("closure", down_closure()), ("in map", lambda n: list(map(down, [n]))[0])):
        shallow = fn(limit // 4)
        try:
            fn(100000)
            deep = "no error"
        except RecursionError:
            deep = "RecursionError"
        results.append((name, shallow, deep))
    print(limit, results)
sys.setrecursionlimit(old)
print(down(50), Down().go(50))
