# Negative number literals: the
# values, types and signs the negation gives at run time, precedence with
# ** kept (-2 ** 2 is -(2 ** 2)), and the same results as indexes, slice
# bounds, range arguments and dict keys.
import math

one, two, half = 1, 2, 0.5
cases = [
    (-1, -one), (-0, -(0 * one)), (-2147483648, -(2147483648 * one)), (-2147483649, -(2147483649 * one)),
    (-9223372036854775807, -(9223372036854775807 * one)), (-1.5, -(1.5 * one)), (-0.0, -(0.0 * one)),
    (-1e308, -(1e308 * one)), (-2 ** 2, -(two ** 2)), (-(2), -two), (- 1, -one), (-True, -(one == 1)),
]
for lit, run in cases:
    print(repr(lit), type(lit).__name__, lit == run, type(lit) is type(run), math.copysign(1, lit))
xs = list(range(10))
print(xs[-1], xs[-3:], xs[:-8], xs[::-1], xs[-1:-4:-1], list(range(5, -1, -1)), list(range(-3, 3)))
d = {-1: "minus one", -0.5: "minus half"}
print(d[-one], d[-half], 1 - -1, 2 * -3, -1 ** 2, (-1) ** 2, 2 ** -1, -(-1), --1)
