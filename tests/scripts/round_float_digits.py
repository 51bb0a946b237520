# round(x, n) for floats: the double nearest the decimal that the exact
# binary value rounds to, half to even, for every magnitude and digit count
# (short digit counts, long ones, ties, subnormals, values that are already
# integers, signed zeros).

CASES = [
    (0.125, 2), (0.375, 2), (2.675, 2), (1.005, 2), (0.5, 0), (1.5, 0), (2.5, 0),
    (-0.125, 2), (-2.5, 0), (-0.001, 2), (0.001, 2), (-0.0, 3), (0.0, 5),
    (0.1 + 0.2, 1), (0.1 + 0.2, 15), (0.1 + 0.2, 16), (0.1 + 0.2, 17), (0.1 + 0.2, 22),
    (123.456, 1), (123.456, 22), (123.456, 23), (123.456, 30), (1 / 3, 22), (2 / 3, 23),
    (9007199254740991.0, 2), (4503599627370495.5, 0), (4503599627370496.0, 3),
    (9007199254740993.0, 1), (1e22, 5), (1.7976931348623157e308, 2),
    (5e-324, 2), (5e-324, 323), (5e-324, 324), (2.2250738585072014e-308, 308),
    (1e-300, 300), (1.5e-300, 300), (2.5e-300, 300), (0.000123456789, 8),
    (99.995, 2), (99.9951, 2), (-99.995, 2), (1e15 + 0.3, 1), (1e16 + 2.0, 1),
    (0.5 ** 60, 19), (0.5 ** 60, 18), (1234567.891, -2), (0.3, 1100), (0.3, 1101),
]
for x, n in CASES:
    r = round(x, n)
    print(repr(x), n, repr(r), type(r).__name__)


# A sweep: every result equals the fixed-notation text read back.
def lcg(seed):
    while True:
        seed = (seed * 1103515245 + 12345) % (1 << 31)
        yield seed


gen = lcg(12345)
bad = []
for i in range(6000):
    a = next(gen)
    b = next(gen)
    x = (a % 10 ** 9) / 10 ** (b % 17) * (-1 if (a >> 7) & 1 else 1)
    if i % 7 == 0:
        x = x + 0.5 / 10 ** (b % 6)
    n = (a >> 20) % 24
    r = round(x, n)
    if r != float("%.*f" % (n, x)):
        bad.append((x, n, r))
    if i % 500 == 0:
        print(repr(x), n, repr(r))
print(len(bad), bad[:5])
