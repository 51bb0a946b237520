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
