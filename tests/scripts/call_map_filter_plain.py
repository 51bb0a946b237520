# map and filter calling a plain function per item, whose frame is the
# item's only holder while it runs: fresh items with a collection inside
# the call, results of every kind of truth (plain values, objects whose
# __bool__ or __len__ runs code and collects), errors raised by the call or
# by the truth test, and the callables that keep the general call
# (built-ins, bound methods, defaults, classes).
import gc


def fresh(n):
    for i in range(n):
        yield [i] * (i % 3)


def collecting(x):
    gc.collect()
    return x


print(list(map(collecting, fresh(6))), list(filter(collecting, fresh(6))))
print(sum(map(lambda v: v * v, range(10))), list(filter(lambda v: v % 3, range(10))))
print(list(filter(lambda v: v / 2, [0, 1, 2])), list(filter(lambda v: None, [1, 2])),
      list(filter(lambda v: v > 1, [0, 1, 2, 3])), list(filter(lambda v: v * 2, fresh(5))))


class Truth:
    def __init__(self, v):
        self.v = v

    def __bool__(self):
        gc.collect()
        return self.v > 1


class Sized:
    def __init__(self, n):
        self.n = n

    def __len__(self):
        gc.collect()
        return self.n


print(list(filter(Truth, range(4))), list(filter(lambda v: Truth(len(v)), fresh(5))),
      list(filter(lambda v: Sized(len(v)), fresh(5))))


def boom(v):
    return 10 // (v - 2)


class BadBool:
    def __bool__(self):
        raise ValueError("no truth")


for make in (lambda: list(map(boom, range(4))), lambda: list(filter(boom, range(4))),
             lambda: list(filter(lambda v: BadBool(), [1]))):
    try:
        make()
    except (ZeroDivisionError, ValueError) as e:
        print(type(e).__name__, e)


class Scale:
    def __init__(self, k):
        self.k = k

    def apply(self, v):
        return v * self.k


def offset(v, by=100):
    return v + by


print(list(map(str, range(3))), list(map(Scale(3).apply, range(3))), list(map(offset, range(3))),
      list(map(Scale, [1]))[0].k, list(filter(None, [0, 1, "", "a"])), list(map(pow, [2, 3], [3, 2])))
