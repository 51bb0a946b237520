# Calls given fewer positional arguments than parameters, the rest taken
# from the defaults' tail: functions and methods, cells made from a
# defaulted parameter, one shared mutable default, too few arguments, the
# depth bound, and the shapes that keep the general binding (generators,
# keyword-only, *args).
import gc


def scale(x, factor=3, offset=0):
    return x * factor + offset


print([scale(i) for i in range(3)], [scale(i, 2) for i in range(3)], scale(1, 2, 3))


def keep(item, bucket=[]):
    bucket.append(item)
    return len(bucket)


print([keep(i) for i in range(4)], keep.__defaults__[0])


def cells(a, b=10):
    def inner():
        return a + b
    b += 1
    return inner()


print([cells(i) for i in range(3)], cells(1, 1))


class Shape:
    def __init__(self, side=2):
        self.side = side

    def area(self, times=1, extra=0):
        return self.side * self.side * times + extra

    @staticmethod
    def unit(n=5):
        return n

    @classmethod
    def made(cls, side=7):
        return cls(side).area()


s = Shape()
print(s.area(), s.area(2), Shape(3).area(), Shape.area(s), Shape.unit(), Shape.made())
bound = s.area
print([bound() for _ in range(2)], list(map(bound, [1, 2])))


def needs(a, b, c=3):
    return a + b + c


try:
    needs(1)
except TypeError:
    print("TypeError")


def gen(n, step=2):
    yield from range(0, n, step)


def kwonly(a, b=2, *, c=3):
    return a + b + c


def star(a, b=2, *rest):
    return a + b + len(rest)


print(list(gen(7)), kwonly(1), star(1))


def down(n, pad=1):
    return down(n - 1) + pad if n else 0


try:
    down(100000)
except RecursionError:
    print("RecursionError")
print(down(50))


def churn(n, made=None):
    gc.collect()
    return [n] if made is None else made


print([churn(i) for i in range(3)])


# The same binding reached through a starred call and through a function
# held on an instance (called as an attribute, not as a method), with
# self-less and exact counts, too few arguments, and the depth bound.
class Holder:
    pass


h = Holder()
h.f = scale
h.g = gen
args1, args2 = (4,), [4, 5]
print(h.f(1), h.f(1, 2), scale(*args1), scale(*args2), scale(*args2, 6), needs(*args2), s.area(*()))
print(list(h.g(5)), list(gen(*args1)), star(*args1), star(*args2, 7, 8), kwonly(*args1))
for bad in (lambda: needs(*args1), lambda: h.f(), lambda: scale(*[])):
    try:
        bad()
    except TypeError:
        print("TypeError")


def down_star(n, pad=1):
    return down_star(*(n - 1,)) + pad if n else 0


try:
    down_star(100000)
except RecursionError:
    print("RecursionError")
print(down_star(40), [h.f(i) for i in range(3)])
