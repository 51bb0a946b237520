# Int arithmetic on int literals, within and past 64 bits: the values and types the operators give at run
# time, precedence and grouping kept, the mixed and float forms computed as
# before, and a negative shift still raising where it runs.

def attempt(f):
    try:
        return f()
    except (ValueError, ZeroDivisionError) as e:
        return f"{type(e).__name__}: {e}"


print(1 << 60, -1 << 62, 1 << 62 << 0, 3 << 61 >> 61, 2 ** 62, (-2) ** 63, (-2) ** 3, 3 ** 0, 0 ** 0)
print(2 ** 62 + (2 ** 62 - 1), -(2 ** 62) * 2, -9223372036854775807 - 1, 24 * 60 * 60, 7 - 10, -(3 - 5))
print(5 & 3, 5 | 3, 5 ^ 3, -1 & 0xFF, 0b1010 | 0o7, 0x10 ^ 1, 10 // 3, -10 // 3, 10 % -3, 10 / 4, 1 >> 1)
print(1 + 2 * 3 - 4, (1 + 2) * 3, 2 ** 3 ** 2, -2 ** 2, 2 ** -1, 2 ** -2 * 4, 1 + 2.5, 2 * True)
print(type(1 << 40).__name__, type(2 ** -1).__name__, (1 << 40) == 2 ** 40, 1_000 * 1_000)
print(attempt(lambda: 1 << -1), attempt(lambda: 1 // 0), attempt(lambda: 5 % 0), attempt(lambda: 2 ** 3 // (1 - 1)))
x = 3
print(x + 1 + 2, 1 + 2 + x, 2 * 3 * x, x * (60 * 60), {1 << 4: "sixteen"}[16], [0] * (2 * 3))


def far(limit=1 << 60):
    return limit - 1, far.__defaults__


print(far())
