# Float values kept in instance attributes and updated in place, as a
# simulation step does: int/float mixes, overflow to infinity, NaN, a zero
# divisor raising with the attribute left as it was, and a user __iadd__.
import math


class P:
    def __init__(self, x, v):
        self.x = x
        self.v = v


class Acc:
    def __init__(self):
        self.log = []

    def __iadd__(self, other):
        self.log.append(other)
        return self


def step(p, dt):
    p.x += p.v * dt
    p.v -= p.x / dt
    p.x *= 2
    return (p.x, p.v)


cases = [(1.5, 2.0, 0.5), (1, 2, 0.25), (3, 0.5, 2), (True, 1.0, 1.0), (1e300, 1e300, 1e10),
         (float("inf"), 1.0, 1.0), (float("nan"), 0.0, 1.0), (-0.0, 0.0, 1.0), (2**40, 3, 7)]
for x, v, dt in cases:
    p = P(x, v)
    print([step(p, dt) for _ in range(3)])

# A zero divisor raises from the in-place form and the attribute keeps its value.
p = P(1.0, 2.0)
for d in (0.0, 0, -0.0, False):
    try:
        p.x /= d
    except ZeroDivisionError as e:
        print("ZeroDivisionError:", e, p.x)
    try:
        p.v //= d
    except ZeroDivisionError as e:
        print("ZeroDivisionError:", e, p.v)

# An object's __iadd__ runs at a site warm with floats.
q = P(1.0, Acc())
for _ in range(2):
    q.x += 1.0
    q.v += 2.5
print(q.x, q.v.log)

# math.sqrt over floats, ints and bools, warm at one site.
print([math.sqrt(a) for a in (4.0, 2.0, 0.0, -0.0, 9, True, 1e308, float("inf"), 0.25)])
print([math.fabs(a) for a in (-1.5, 2, -0.0, float("-inf"))])
try:
    math.sqrt("4")
except TypeError as e:
    print("TypeError:", e)
