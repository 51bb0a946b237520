# Comprehensions run at once (list, set, dict, nested, with closures and
# lambdas over the loop variable), across collections, at the depth bound
# and with errors inside; a generator expression made and read later.
import gc


def build(k, xs):
    a = [x * k for x in xs]
    b = {x % k for x in xs}
    c = {x: k * x for x in xs if x % 2}
    d = [[y + x for y in range(x)] for x in range(4)]
    e = [lambda: x for x in range(3)]
    g = [(x, z) for x in range(3) for z in range(x) if z]
    h = [sum(y * k for y in range(x)) for x in range(4)]
    return a, b, c, d, [f() for f in e], g, h


print(build(3, range(7)))
print([gc.collect() * 0 + len([y for y in range(x)]) for x in range(5)])


def deep(n):
    return [deep(n - 1) for _ in range(1)] if n else 0


try:
    deep(100000)
except RecursionError:
    print("RecursionError")
print(deep(20) == [[[[[[[[[[[[[[[[[[[[0]]]]]]]]]]]]]]]]]]]])


def fails():
    return [1 // x for x in [1, 0]]


try:
    fails()
except ZeroDivisionError as e:
    print("ZeroDivisionError", e)
try:
    [x for x in 5]
except TypeError as e:
    print("TypeError", e)


class C:
    items = [i * i for i in range(3)]
    doubled = {i: i + i for i in items}


print(C.items, C.doubled)


def later(k):
    g = (x + k for x in range(3))
    k += 10
    return g


g = later(1)
gc.collect()
print(list(g))
