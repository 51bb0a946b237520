# Keyword calls whose values go straight into the callee's parameter slots:
# in order and out of order, gaps filled from the defaults, cells made from
# keyword-given parameters, values only the stack holds while a collection
# runs, more keywords than the short path takes, and the errors it leaves to
# the general binding.
import gc


def slots(a, b=2, c=3, d=4):
    return a, b, c, d


cases = [
    lambda: slots(1, b=5),
    lambda: slots(1, c=5),
    lambda: slots(1, d=5, b=6),
    lambda: slots(a=1, d=0),
    lambda: slots(d=1, c=2, b=3, a=4),
    lambda: slots(1, 2, 3, d=[4]),
]
for case in cases:
    print(case())


def captured(x, scale=1, shift=0):
    def inner():
        return x * scale + shift
    shift += 100
    return inner()


print([captured(i, shift=i) for i in range(3)], captured(scale=3, x=2))


def fresh(items, extra=None, more=()):
    gc.collect()
    return sum(items) + len(extra or []) + len(more)


print([fresh([i, i], more=[0] * i, extra=list(range(i))) for i in range(4)])


def many(a, b, c, d, e, f, g, h, i, j=10):
    return a + b + c + d + e + f + g + h + i + j


print(many(1, 2, 3, 4, 5, 6, 7, 8, 9), many(i=1, h=1, g=1, f=1, e=1, d=1, c=1, b=1, a=1, j=1))

errors = [
    lambda: slots(1, a=2),
    lambda: slots(b=2),
    lambda: slots(1, e=2),
    lambda: slots(1, 2, 3, 4, d=5),
]
for case in errors:
    try:
        case()
    except TypeError:
        print("TypeError")


def nested(n, acc=0, *, step=1):
    return acc if n <= 0 else nested(n - step, acc=acc + n, step=step)


print(nested(30), nested(30, step=3))
