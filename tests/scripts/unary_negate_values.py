# Unary minus on small ints up to both ends of 32 bits, floats (signed
# zeros, infinities, NaN), bools, ints past 32 bits and user classes: each
# result and its type as the general path gives them.
import math


class Neg:
    def __neg__(self):
        return "neg"


VALUES = [0, 1, -1, 7, 2**31 - 1, -2**31 + 1, -2**31, 2**31, -2**31 - 1, 2**40, -(2**40),
          0.0, -0.0, 1.5, -2.25, float("inf"), float("-inf"), True, False]

for v in VALUES:
    r = -v
    print(repr(v), repr(r), type(r).__name__, repr(-r), r == -1 * v)

nan = -float("nan")
print(math.isnan(nan), math.copysign(1.0, -0.0), math.copysign(1.0, -(-0.0)))
print(-Neg())
for bad in ("s", [1], None):
    try:
        print(-bad)
    except TypeError:
        print("TypeError")  # the runtime's own text differs

# In a loop, where the sign flips every step and crosses the boundary.
x, total = -2**31 + 3, 0
sign = 1
for i in range(8):
    x -= 1
    total += -x
    sign = -sign
print(x, -x, total, sign, type(-x).__name__)
