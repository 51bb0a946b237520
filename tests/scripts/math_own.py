# math where this runtime differs from CPython on purpose: no domain or range
# errors but log's (NaN and infinities instead), the labels of the
# missing-argument messages, saturation at the 64-bit limits, ints only to
# factorial(20), fsum([]) as -0.0, isclose without the a == b shortcut, and a
# non-number counting as 0.0 in fsum; a sum past the double range is an
# infinity and infinities of both signs give NaN (no errors).
# expected: written by hand (these differ from CPython on purpose)
import math

MAX = 9223372036854775807  # the 64-bit limits (2**63 itself does not fit)
MIN = -MAX - 1

for name, args in [("sqrt", (-1.0,)), ("acos", (2,)), ("log2", (-1,)), ("fmod", (1, 0)), ("exp", (1000,)),
                   ("log10", (0,)), ("pow", (10.0, 400)), ("pow", (0, -1)), ("log", (math.nan,)),
                   ("log", (8, 1)), ("log", (8, -2)), ("hypot", (1e200, 1e200)), ("asin", (-3,))]:
    print(name, args, getattr(math, name)(*args))

# Missing arguments name the label, "m_" prefix included.
for f, args in [(math.cos, ()), (math.atan2, (1.0,)), (math.sqrt, ()), (math.log, ()), (math.pow, (1,)),
                (math.floor, ()), (math.trunc, ()), (math.factorial, ()), (math.fsum, ()), (math.isnan, ()),
                (math.degrees, ()), (math.copysign, (1,)), (math.isclose, (1,))]:
    try:
        f(*args)
    except TypeError as e:
        print("TypeError:", e)

for f, x in [(math.sqrt, "4"), (math.floor, None), (math.gcd, 2.0), (math.factorial, 5.0), (math.hypot, [1])]:
    try:
        f(x)
    except TypeError as e:
        print("TypeError:", e)

# Saturation at the 64-bit limits; trunc goes through a double.
print(math.floor(1e300), math.ceil(-1e300), math.trunc(9.3e18), math.trunc(-9.3e18), math.floor(MAX))
print(math.trunc(2**53 + 1), math.trunc(MAX), math.ceil(-9223372036854775808.0), math.floor(9223372036854774784.0))
print(math.gcd(MIN, 6), math.gcd(MIN, 2**62))
try:
    math.gcd(MIN)
except OverflowError as e:
    print("OverflowError:", e)
try:
    math.gcd(MIN, 0)
except OverflowError as e:
    print("OverflowError:", e)
print(math.factorial(20))
try:
    math.factorial(21)
except OverflowError as e:
    print("OverflowError:", e)

print(math.fsum([]), math.fsum([1, True, "x", None]), math.fsum([math.inf, 1]), math.fsum([math.nan]),
      math.fsum([math.inf, -math.inf]), math.fsum([1e308, 1e308]), math.fsum([-1e308, -1e308, 1]), math.fsum([5, -math.inf, 1e308]))
print(math.isclose(math.inf, math.inf), math.isclose(1, 1), math.isclose(1, 1.5, rel_tol="big"),
      math.isclose(1, 1.0000001, rel_tol=-1), math.isclose(math.nan, math.nan, abs_tol=math.inf))
