# The loop's own small-int arithmetic at the edges of the 32-bit range, and
# true division of ints: every result must be what the general path gives.
LIMITS = [0, 1, -1, 2, -2, 3, 7, -7, 46340, 46341, -46341, 65536, 2**31 - 1, -2**31, 2**31 - 2, -2**31 + 1]

def ops(a, b):
    out = [a + b, a - b, a * b]
    if b:
        out += [a / b, a // b, a % b]
    return out

rows = 0
for a in LIMITS:
    for b in LIMITS:
        r = ops(a, b)
        print(a, b, r, [type(x).__name__ for x in r])
        rows += 1

# In-place forms through a loop variable, crossing the boundary.
x = 2**31 - 3
for _ in range(6):
    x += 1
print(x, type(x).__name__)
y = -2**31 + 2
for _ in range(4):
    y -= 1
print(y)
z = 3
for _ in range(12):
    z *= 7
print(z)

# True division: exact quotients, repeating ones, negatives, big operands.
cases = [(1, 3), (2, 3), (-1, 3), (7, -2), (-7, -2), (10, 4), (2**31 - 1, 3), (-2**31, 7),
         (1, 2**31 - 1), (0, 5), (0, -5), (123456789, 1000)]
for a, b in cases:
    q = a / b
    print(a, b, repr(q), q == a / float(b))
for a, b in [(1, 0), (0, 0), (-5, 0)]:
    try:
        print(a / b)
    except ZeroDivisionError as e:
        print("ZeroDivisionError", e)
total = 0.0
for i in range(1, 200):
    total += i / 7
print(repr(total))
print(rows)

# Comparisons of small ints, as values and fused with a branch.
for a in LIMITS[:10]:
    row = []
    for b in LIMITS[:10]:
        row.append("%d%d%d%d%d%d" % (a < b, a <= b, a == b, a != b, a > b, a >= b))
        n = 0
        if a < b: n += 1
        if a <= b: n += 2
        if a == b: n += 4
        if a != b: n += 8
        if a > b: n += 16
        if a >= b: n += 32
        row.append(str(n))
    print(a, " ".join(row))
