# Float //, % and divmod: q is the floor of the exact quotient and
# q * b + r == a within rounding; the remainder takes the divisor's sign,
# also when it is zero. Checked case by case and over generated pairs
# (signs, zeros, infinities, NaN, subnormals, huge and tiny magnitudes).
inf = float("inf")
nan = float("nan")
cases = [
    (2.0, 0.1), (1.0, 0.1), (0.3, 0.1), (-2.0, 0.1), (2.0, -0.1), (7.0, 0.5),
    (-7.0, 2.0), (7.0, -2.0), (-4.0, 2.0), (4.0, -2.0), (0.0, 3.0), (-0.0, 3.0),
    (0.0, -3.0), (-0.0, -3.0), (1.0, inf), (-1.0, inf), (1.0, -inf), (-1.0, -inf),
    (inf, 1.0), (-inf, 2.0), (nan, 1.0), (1.0, nan), (5e-324, 1e-323), (1e308, 1e-308),
    (-1e-300, 1e300), (3, 0.7), (-3, 0.7), (10**15 + 0.5, 3.0), (1e16, 3.0), (True, 0.25),
]
for a, b in cases:
    print(repr(a), repr(b), a // b, a % b, divmod(a, b))

for a, b in [(1.0, 0.0), (1, -0.0), (0.0, 0.0)]:
    for op in ("//", "%", "divmod"):
        try:
            if op == "//":
                a // b
            elif op == "%":
                a % b
            else:
                divmod(a, b)
        except ZeroDivisionError as e:
            print(op, type(e).__name__)

seed = 12345


def rand():
    global seed
    seed = (seed * 1103515245 + 12345) % 2147483648
    return seed


special = [0.0, -0.0, inf, -inf, nan, 5e-324, -5e-324, 2.2250738585072014e-308, 1e308, -1e308]


def value():
    r = rand() % 10
    if r == 0:
        return special[rand() % len(special)]
    mag = [1e-310, 1e-20, 0.001, 1.0, 10.0, 1e6, 1e20, 1e300][rand() % 8]
    x = (rand() / 2147483648.0) * mag * (1 + rand() % 100)
    if rand() % 2:
        x = -x
    if rand() % 4 == 0:
        x = float(int(x * 10) if abs(x) < 1e15 else x)
    return x


checksum = 0
broken = 0
for i in range(4000):
    a = value()
    b = value()
    if b == 0.0:
        continue
    q, r = divmod(a, b)
    if q != a // b and not (q != q):
        broken += 1
    if r != a % b and not (r != r):
        broken += 1
    for ch in repr(q) + "|" + repr(r) + ";":
        checksum = (checksum * 31 + ord(ch)) % 1000000007
print("checksum", checksum, "disagreements", broken)
