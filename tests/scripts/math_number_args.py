# math reads its number arguments as floats, ints and bools only: an object
# is refused even when its class defines __float__, __index__, __floor__ or
# __ceil__ (CPython calls them), with the same message as any other object.
# expected: written by hand (these differ from CPython on purpose)
import math


class Full:
    def __float__(self):
        return 2.25

    def __index__(self):
        return 2

    def __int__(self):
        return 2

    def __floor__(self):
        return 100

    def __ceil__(self):
        return 200

    def __trunc__(self):
        return 300


class FloatOnly:
    def __float__(self):
        return 4.0


one_arg = ["sqrt", "exp", "expm1", "log", "log1p", "log2", "log10", "sin", "cos", "tan", "asin", "acos",
           "atan", "sinh", "cosh", "tanh", "fabs", "floor", "ceil", "trunc", "isnan", "isinf", "isfinite",
           "degrees", "radians"]
def attempt(f, *args):
    try:
        return repr(f(*args))
    except TypeError as e:
        return "TypeError: %s" % e


for name in one_arg:
    f = getattr(math, name)
    print(name, "|", attempt(f, Full()), "|", attempt(f, FloatOnly()))

# The same objects as the second argument, and inside hypot's list.
for name, args in [("pow", (2.0, Full())), ("atan2", (1.0, FloatOnly())), ("copysign", (1.0, Full())),
                   ("fmod", (7.0, FloatOnly())), ("log", (8.0, Full())), ("hypot", (3.0, FloatOnly())),
                   ("isclose", (1.0, Full()))]:
    print(name, "|", attempt(getattr(math, name), *args))

# Ints and bools are still numbers here, and floor and ceil give them back.
print(math.sqrt(True), math.sqrt(16), math.floor(False), math.ceil(7), math.floor(-3), math.fabs(-2))
