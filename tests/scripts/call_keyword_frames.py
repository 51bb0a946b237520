# Plain functions (no *args, **kwargs or keyword-only parameters) bound from
# keywords and defaults: every way such a call arrives (the call instruction,
# a method, a class's __init__, f(*a, **k) forwarding, a built-in calling
# back), the order keywords and defaults fill the slots in, and the errors
# when they do not fit.
import functools

seed = [10]


def f(a, b=seed[0], c="c"):
    return a, b, c


seed[0] = 99


def two(x, y):
    return x - y


def pos(a, /, b=2):
    return a, b


def local_after(a, b=1):
    t = a * 10
    return t + b


ok = [
    lambda: f(1),
    lambda: f(1, 2),
    lambda: f(a=1),
    lambda: f(1, c=3),
    lambda: f(c=3, a=1),
    lambda: f(1, c=3, b=2),
    lambda: f(b=2, a=1),
    lambda: two(y=1, x=5),
    lambda: two(5, y=1),
    lambda: pos(1),
    lambda: pos(1, b=5),
    lambda: local_after(2),
    lambda: local_after(2, b=3),
    lambda: f(**{"a": 1, "c": 2}),
    lambda: f(*(1,), **{"b": 4}),
    lambda: f(*[], **{"a": 7}),
    lambda: two(**{"".join(["y"]): 1, "x": 4}),
    lambda: f(a="".join(["a", "b"]), **{"".join(["c"]): 0}),
]
for case in ok:
    print(case())


class Point:
    def __init__(self, x, y=0, label="p"):
        self.x, self.y, self.label = x, y, label

    def moved(self, dx=0, dy=0):
        return Point(self.x + dx, y=self.y + dy, label=self.label)

    def __repr__(self):
        return f"{self.label}({self.x}, {self.y})"


class Tagged(Point):
    pass


p = Point(1)
print(p, Point(1, 2), Point(1, label="q"), Point(y=5, x=2), Point(x=3, label="r", y=4))
print(p.moved(), p.moved(dy=2), p.moved(1), p.moved(dx=1, dy=1), Tagged(7, label="t").moved(dy=1))
print(type(Tagged(x=1)).__name__, [Point(i, y=i) for i in range(3)])
print(Point.moved(p, dy=3), getattr(p, "moved")(dx=9))


class Bad:
    def __init__(self, x, y=1):
        self.x = x
        return x


def forward(fn):
    def wrapper(*args, **kwargs):
        return fn(*args, **kwargs)
    return wrapper


fw = forward(f)
fp = forward(Point)
print(fw(1), fw(1, c=5), fw(a=2, b=3), fp(4, y=5), fp(x=6), forward(p.moved)(dy=8))
print(list(map(f, [1, 2], [3, 4])), sorted([3, 1, 2], key=lambda v, s=-1: s * v))
print(functools.reduce(lambda acc, v, w=2: acc + w * v, [1, 2, 3], 0), functools.partial(f, c=0)(5))


# A keyword call that recurses: frames pushed by this path nest and unwind.
def depth(n, acc=0, step=1):
    if n == 0:
        return acc
    return depth(n - step, acc=acc + n)


print(depth(200), depth(n=10, step=2))


def deep(n=0):
    return deep(n=n + 1)


try:
    deep()
except RecursionError:
    print("RecursionError")

# Messages as CPython words them.
EXACT = [
    lambda: f(1, a=2),
    lambda: f(1, 2, b=3),
    lambda: f(1, d=2),
    lambda: two(1, x=2),
    lambda: two(1, 2, y=3),
    lambda: two(1, z=2),
    lambda: f(*(1,), **{"a": 1}),
    lambda: fw(1, a=3),
    lambda: Bad(1, y=2),
    lambda: Bad(1),
]
# Worded differently here: the error and the parameter it names.
NAMED = [
    lambda: f(),
    lambda: f(b=1),
    lambda: f(c=1, b=2),
    lambda: two(1),
    lambda: two(y=1),
    lambda: two(x=1),
    lambda: pos(b=1),
    lambda: f(1, 2, 3, 4),
    lambda: Point(),
    lambda: Point(y=1),
    lambda: Point(1, z=2),
    lambda: Point(1, 2, x=3),
    lambda: p.moved(dz=1),
    lambda: p.moved(1, dx=1),
    lambda: fp(label="x"),
]
for bad in EXACT + NAMED:
    try:
        bad()
        print("no error")
    except TypeError as e:
        text = str(e)
        if bad in EXACT:
            print("TypeError:", text)
        else:
            print("TypeError:", text.rsplit(": ", 1)[-1] if ": " in text and "positional-only" not in text else "")
