# Calls and returns on every path a return takes, and operands held on the
# value stack across calls that grow it (deep recursion, script code run by
# natives and special methods in the middle of an expression).
import sys


def deep(n):
    return 0 if n == 0 else 1 + deep(n - 1)


def spill(x):
    # The outer operands stay on the stack while deep() grows it a lot.
    return (x, x + 1, deep(400), x + 2, [x * 3, deep(300), x * 4])


print("spill", spill(5), spill(-1))


class Num:
    def __init__(self, v):
        self.v = v

    def __add__(self, other):
        return Num(self.v + deep(50) - 50 + (other.v if isinstance(other, Num) else other))

    def __eq__(self, other):
        return deep(20) == 20 and self.v == getattr(other, "v", other)

    def __hash__(self):
        return hash(self.v)

    def __repr__(self):
        return "Num(%d)" % self.v


a, b, c = Num(1), Num(2), Num(3)
print("special", a + b + c, [a + 1, b + 2, c + 3], (a == Num(1), b == 3, c == a))
print("dict", {Num(k): k * deep(k) for k in range(5)}[Num(3)])
print("sorted", sorted([5, 3, 9, 1], key=lambda k: -k - deep(k) + k))
print("map", list(map(lambda k: (k, deep(k)), [3, 1, 2])))


def handled_depth():
    return sys.exc_info()[0].__name__ if sys.exc_info()[0] else None


def returns_in_except():
    try:
        raise KeyError("k")
    except KeyError:
        inner = handled_depth()
        return inner, deep(10)


def returns_in_nested_except():
    try:
        raise ValueError("v")
    except ValueError:
        try:
            raise TypeError("t")
        except TypeError:
            return handled_depth(), returns_in_except()


print("except", returns_in_except(), handled_depth())
try:
    raise IndexError("outer")
except IndexError:
    print("nested", returns_in_nested_except(), handled_depth())
print("after", handled_depth())


def returns_in_finally(log):
    try:
        return deep(3)
    finally:
        log.append(handled_depth())


log = []
print("finally", returns_in_finally(log), log)


def counter():
    count = 0

    def step(by):
        nonlocal count
        count += by
        return count

    return step


step = counter()
print("closure", step(1), step(2), [step(k) for k in range(3)], step(0))


class Good:
    def __init__(self, x):
        self.x = x * deep(2)


class Bad:
    def __init__(self, x):
        self.x = x
        return x


class Child(Good):
    def __init__(self, x, y):
        super().__init__(x)
        self.y = y


print("init", Good(4).x, Child(1, 2).x, Child(1, 2).y)
for arg in (0, 7, "s"):
    try:
        Bad(arg)
        print("bad init passed", arg)
    except TypeError as e:
        print("bad init", e)


def gen(n):
    for k in range(n):
        yield k * deep(k)
    return "done"


def takes_gen():
    total = 0
    for v in gen(5):
        total += v
    return total


print("gen", takes_gen(), list(gen(3)), sum(gen(4)))


def gen_returns_early(n):
    for k in range(n):
        if k == 2:
            return
        yield k


print("gen early", list(gen_returns_early(10)), [x for x in gen_returns_early(1)])


def raiser(n):
    if n == 0:
        raise ZeroDivisionError("bottom")
    return raiser(n - 1) + 1


def catcher():
    try:
        return raiser(30)
    except ZeroDivisionError as e:
        return "caught", str(e), deep(5)


print("raise", catcher())


def unbounded(n):
    return unbounded(n + 1) + 1


for _ in range(2):
    try:
        unbounded(0)
    except RecursionError as e:
        print("recursion", type(e).__name__)
print("after recursion", deep(200), spill(1)[2])
