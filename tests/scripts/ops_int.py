# Integer and bool operators: every binary operator over a table of operand
# pairs (results that stay inside 64 bits), the unary operators, and the
# division and shift errors shared with CPython.

def attempt(f):
    try:
        return repr(f())
    except ZeroDivisionError as e:
        return f"ZeroDivisionError: {e}"
    except ValueError as e:
        return f"ValueError: {e}"
    except TypeError as e:
        return f"TypeError: {e}"

ops = (
    ("+", lambda a, b: a + b), ("-", lambda a, b: a - b), ("*", lambda a, b: a * b),
    ("/", lambda a, b: a / b), ("//", lambda a, b: a // b), ("**", lambda a, b: a ** b),
    ("<<", lambda a, b: a << b), (">>", lambda a, b: a >> b), ("&", lambda a, b: a & b),
    ("|", lambda a, b: a | b), ("^", lambda a, b: a ^ b),
)
values = (-7, -2, -1, 0, 1, 2, 3, 7, True, False)
for a in values:
    for b in values:
        row = ""
        for sym, f in ops:
            # bool op bool gives a bool in CPython's & | ^ (ops_runtime.py)
            both_bools = (a is True or a is False) and (b is True or b is False)
            if not (both_bools and sym in ("&", "|", "^")):
                row += f" {sym}={attempt(lambda: f(a, b))}"
        print(f"{a!r} {b!r}:{row}")

# % with nonzero divisors of both signs (a zero divisor is below).
for a in (-7, -6, -1, 0, 1, 6, 7, True):
    print(a, [a % b for b in (-3, -2, -1, 1, 2, 3, True)])

# Larger operands that still fit in 64 bits, across the 32-bit boundary.
big = (2**31 - 1, 2**31, -2**31, -2**31 - 1, 2**40 + 3, -(2**40) - 5, 10**15, 2**53)
for a in big:
    for b in (-3, 7, 2**31, 3):
        print(a, b, a + b, a - b, a // b, a % b, a & b, a | b, a ^ b, a * 3, a >> 3, a // -1)

# Powers and shifts inside the range, negative exponents as floats.
print(2 ** 62, (-2) ** 63, 3 ** 39, (-3) ** 39, 7 ** 0, 0 ** 0, (-1) ** 99, 1 ** 10**15)
print(2 ** -1, 2 ** -3, (-2) ** -3, 10 ** -2, 7 ** -2, True ** -1)
print(1 << 62, -1 << 62, 5 << 10, 0 << 62, -1 >> 100, 1 >> 100, -5 >> 1, 2**62 >> 62)
print(1 << 31, 1 << 32, (2**31) >> 1, -(2**31) >> 31)

# Unary operators.
for v in (0, 5, -5, True, False, 2**31, -(2**31), 2**62):
    print(v, -v, +v, ~v, not v)

# Bools are integers in arithmetic.
print(True + True, True - False, True * 7, True / 2, True // 2, True % 2, -True, ~True, +True)
print(True & 3, True | 2, 2 ^ True, False << 3, True << 3)

# Errors.
for label, f in (
    ("1/0", lambda: 1 / 0), ("1//0", lambda: 1 // 0), ("0**-1", lambda: 0 ** -1),
    ("1<<-1", lambda: 1 << -1), ("1>>-1", lambda: 1 >> -1), ("True/False", lambda: True / False),
    ("1@2", lambda: 1 @ 2), ("None+1", lambda: None + 1), ("1+None", lambda: 1 + None),
    ("'a'-1", lambda: "a" - 1), ("-None", lambda: -None), ("~'a'", lambda: ~"a"),
    ("+[]", lambda: +[]), ("1<<'a'", lambda: 1 << "a"),
):
    print(label, attempt(f))
