# math results where this runtime and CPython agree: the plain functions,
# the constants, the float-to-int functions, gcd, factorial, isclose and fsum
# on ordinary inputs.
import math

print(math.pi, math.e, math.tau, math.inf, -math.inf, math.nan)

cases = [
    ("sqrt", (4,)), ("sqrt", (2.0,)), ("exp", (1,)), ("exp", (-2.5,)), ("expm1", (1e-10,)),
    ("log", (math.e,)), ("log", (8, 2)), ("log", (100, 10)), ("log1p", (1e-12,)),
    ("log2", (1024,)), ("log10", (0.001,)), ("pow", (2, 10)), ("pow", (2.0, 0.5)), ("pow", (0, 0)),
    ("sin", (0.5,)), ("cos", (math.pi,)), ("tan", (1,)), ("asin", (1,)), ("acos", (0.5,)),
    ("atan", (-1,)), ("atan2", (1, -1)), ("atan2", (-0.0, -1)), ("sinh", (1,)), ("cosh", (1,)),
    ("tanh", (0.5,)), ("hypot", (3, 4)), ("hypot", ()), ("hypot", (1.5,)), ("fabs", (-3,)),
    ("fmod", (7, 3)), ("fmod", (-7, 3)), ("fmod", (7.5, -2)), ("copysign", (3, -0.0)),
    ("copysign", (-2.5, 1)), ("degrees", (math.pi,)), ("radians", (180,)),
    ("log10", (True,)), ("sqrt", (2**62,)),
]
for name, args in cases:
    print(name, args, repr(getattr(math, name)(*args)))

for name in ("floor", "ceil", "trunc"):
    f = getattr(math, name)
    print(name, [f(x) for x in (-0.5, 0.5, -2.7, 2.7, 3, -3, True, 1e15 + 0.5, -1e15 - 0.5)])
print(type(math.floor(2.5)).__name__, type(math.ceil(True)).__name__)

for x in (math.nan, math.inf, -math.inf, 1.0, 0.0):
    print(x, math.isnan(x), math.isinf(x), math.isfinite(x))

print(math.isclose(1.0, 1.0 + 1e-10), math.isclose(1.0, 1.1), math.isclose(0.0, 1e-12, abs_tol=1e-9),
      math.isclose(100, 101, rel_tol=0.02), math.isclose(1, 2, abs_tol=True), math.isclose(5, 5.0))

print(math.gcd(), math.gcd(-4, 6), math.gcd(0, 0), math.gcd(12, 18, 8), math.gcd(7), math.gcd(-7),
      math.gcd(2**62, 2**40), math.gcd(True, 10))
print([math.factorial(n) for n in (0, 1, 2, 5, 10, 20)])
print(math.fsum([0.1] * 10), math.fsum([1e100, 1.0, -1e100]), math.fsum([1, True, 2.5]),
      math.fsum(range(10)), math.fsum(x / 7 for x in range(100)))

for name, x, exc in [("log", 0, ValueError), ("log", -1, ValueError), ("factorial", -1, ValueError),
                     ("floor", math.nan, ValueError), ("ceil", math.inf, OverflowError),
                     ("trunc", -math.inf, OverflowError)]:
    try:
        getattr(math, name)(x)
    except exc as e:
        print(name, x, type(e).__name__, e)
try:
    math.cos("x")
except TypeError as e:
    print("TypeError", e)
