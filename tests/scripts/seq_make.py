# Lists, tuples and strs made by slicing and repetition: every length from
# empty past the short arrays the heap keeps, every step sign, results that
# must not share items' storage with their source, and a list repeated into
# itself.

def show(label, v):
    print(label, type(v).__name__, len(v), v)


src = list(range(20))
for n in (0, 1, 2, 7, 8, 9, 16, 17, 20):
    xs = src[:n]
    cases = [
        ("copy", xs[:]),
        ("rev", xs[::-1]),
        ("tail-rev", xs[n // 2::-1]),
        ("mid", xs[1:n - 1]),
        ("mid-rev", xs[n - 2:0:-1]),
        ("step2", xs[1::2]),
        ("step-3", xs[::-3]),
        ("tuple", tuple(xs)[2:n:2]),
        ("tuple-rev", tuple(xs)[::-1]),
    ]
    print("n", n)
    for label, v in cases:
        show(" ", (label, v))

# The made list is its own: changing it leaves the source alone.
a = [1, 2, 3, 4, 5]
b = a[::-1]
c = a[1:4]
b[0] = "x"
c.append("y")
print(a, b, c)

# Repetition: units of zero to three items, counts below one, one and more.
for unit in ([], [7], [1, "a"], [None, 2.5, (1,)]):
    for count in (-2, 0, 1, 2, 5, 9):
        r = unit * count
        print("rep", unit, count, len(r), r[:12])
        s = count * unit
        print("   ", s == r)
grid = [[0] * 3] * 2
grid[0][0] = 1
print("shared rows", grid)
fresh = [0] * 12
fresh[3] = 9
print("fresh", fresh)
d = [1, 2]
d = d * 3
d *= 2
print("self", d)
print("tuple rep", (1, 2) * 3, () * 4, (5,) * 0)

# Strs of one byte per character under every step, long enough to need
# their own text buffer, and text with wider characters.
for text in ("abcdefghij", "The quick brown fox jumps over the lazy dog" * 3, "aé日b\U0001f600c"):
    for step in (2, 3, -1, -2, -5, 7):
        for start, stop in ((None, None), (1, None), (None, -2), (-3, 2), (40, 3)):
            part = text[start:stop:step]
            print(repr(part[:30]), len(part))
    print(text[::-1][:20] == "".join(reversed(text))[:20])

# Tuple concatenation on both sides of the inline length.
for i in range(6):
    for j in range(6):
        a = tuple(range(i))
        b = tuple("x" * k for k in range(1, j + 1))
        c = a + b
        print("tcat", i, j, len(c), c, c == tuple(list(a) + list(b)), hash(c) == hash(tuple(list(c))))
