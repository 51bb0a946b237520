# Float operators and int/float mixes: + - * / // % ** over a table of
# operand pairs, infinities and NaN passing through, unary operators and
# the float errors shared with CPython.

def attempt(f):
    try:
        return repr(f())
    except ZeroDivisionError as e:
        return f"ZeroDivisionError: {e}"
    except ValueError as e:
        return f"ValueError: {e}"
    except TypeError as e:
        return f"TypeError: {e}"

INF = 1e300 * 1e300
NAN = INF - INF

ops = (
    ("+", lambda a, b: a + b), ("-", lambda a, b: a - b), ("*", lambda a, b: a * b),
    ("/", lambda a, b: a / b),
)
values = (-7.5, -2.0, -0.5, 0.0, -0.0, 0.5, 2.0, 3.25, 7, -3, True, 1e300, INF, -INF)
for a in values:
    for b in values:
        row = ""
        for sym, f in ops:
            row += f" {sym}={attempt(lambda: f(a, b))}"
        print(f"{a!r} {b!r}:{row}")

# // and % where the quotient is far from a whole number and the remainder
# is not zero, so every rule agrees on the result.
for a in (-7.5, -7, -3.25, 3.25, 7.5, 7, 1e10 + 0.5):
    for b in (-2.0, -0.8, 0.8, 2.0, 4, -4):
        print(a, b, a // b, a % b)
print(-7.0 % 2.0, 7.0 // 0.5, 5.5 % INF, -5.5 % INF, 5.5 // INF, INF % 2.0 == INF % 2.0)

# Powers whose results are real and finite (ops_runtime.py has the rest).
for a in (0.5, 2.0, 3.25, 7, True, 1e-3):
    print(a, [a ** b for b in (-7.5, -2.0, -0.5, 0.0, -0.0, 0.5, 2.0, 3.25, 7, -3, True)])
print((-2.0) ** 3, (-2.0) ** -2, (-0.5) ** 7, (-3) ** 2.0, INF ** 0, NAN ** 0, 1.0 ** NAN)
print(1e308 * 10, -1e308 * 10, 1e-320 / 1e10, 2.0 ** 0.5, 4 ** 0.5)
print(0.0 ** 0, 0 ** 0.0, 2 ** 0.5, (-2) ** 2.0, 10 ** -1.0, 1.5 ** 2, True + 0.5)
print(0.1 + 0.2, 1 / 3, 2 / 3, 1e16 + 1, 2**53 + 1.0, 9007199254740993 / 1)

for v in (1.5, -1.5, 0.0, -0.0, INF, NAN):
    print(v, -v, +v, not v)

for label, f in (
    ("1.0/0", lambda: 1.0 / 0), ("1/0.0", lambda: 1 / 0.0), ("1.0/-0.0", lambda: 1.0 / -0.0),
    ("1.0//0", lambda: 1.0 // 0), ("0.0**-1", lambda: 0.0 ** -1), ("-0.0**-2.5", lambda: (-0.0) ** -2.5),
    ("0**-1.0", lambda: 0 ** -1.0), ("1.5<<1", lambda: 1.5 << 1.5), ("1.5@1.5", lambda: 1.5 @ 1.5),
    ("~1.5", lambda: ~1.5), ("1.5+'a'", lambda: 1.5 + "a"), ("None*1.5", lambda: None * 1.5),
):
    print(label, attempt(f))
