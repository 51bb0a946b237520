# A frame's locals and constants read after calls that grew the value stack
# far past its first block (deep recursion in the loop, through a native
# callback, inside a generator): every read must see the frame's own values
# wherever the block went.


def deep(n):
    # Thirty locals a level: a few hundred levels are well past the block
    # the stack starts with.
    (a0, a1, a2, a3, a4, a5, a6, a7, a8, a9, b0, b1, b2, b3, b4, b5, b6, b7, b8, b9,
     c0, c1, c2, c3, c4, c5, c6, c7, c8, c9) = range(n, n + 30)
    if n == 0:
        return 0
    return deep(n - 1) + a0 - n + 1 + c9 - b9 - 10


def wide(n, a, b, c, d, e, f, g, h):
    # Many locals on each level: the stack grows by more per call.
    if n == 0:
        return a + b + c + d + e + f + g + h
    return wide(n - 1, b, c, d, e, f, g, h, a) + 1


def caller(k):
    x, y, z = k * 2, "kept", (k, 1.5)
    r1 = deep(500)
    after1 = (x, y, z)
    r2 = sum(map(deep, [300, 400]))
    after2 = (x + 1, y, z[1])
    r3 = sorted([3, 1, 2], key=lambda v: deep(200 + v) + v)
    after3 = (x, y * 2, z[0])
    return r1, after1, r2, after2, r3, after3


def gen(k):
    local = k * 10
    for i in range(3):
        got = wide(150, local, i, 2, 3, 4, 5, 6, 7)
        yield local, i, got


print(caller(3))
print(caller(-1))
print(list(gen(4)))
print([t for t in gen(1) if t[1] != 1])
total = 0
for n in (100, 350, 50, 450):
    total += deep(n) + n
    print(n, total)
