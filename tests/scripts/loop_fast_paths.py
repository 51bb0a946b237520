# The loop's own arithmetic, in-place operators and range stepping, at the
# edges where they must hand over to the general operations.
# expected: written by hand (CPython's output, except that integers past 64
# bits raise OverflowError here where CPython grows them)
E = 2**31


def table():
    vals = [0, 1, -1, 7, -7, 3, -3, E - 1, -E, E - 2, -E + 1, 46341, -46341]
    for a in vals:
        for b in vals:
            row = [a + b, a - b, a * b, a & b, a | b, a ^ b]
            if b:
                row += [a // b, a % b]
            x = a
            x += b
            y = a
            y *= b
            z = a
            z -= b
            row += [x, y, z]
            print(a, b, row)


def floats():
    for a, b in [(1.5, 2.0), (-0.0, 3.0), (1e308, 10.0), (5.0, -0.5)]:
        s = a
        s += b
        print(a + b, a - b, a * b, a / b, s)
    for a, b in [(1.0, 0.0), (3, 0)]:
        for f in (lambda: a / b, lambda: a // b, lambda: a % b):
            try:
                f()
            except ZeroDivisionError as e:
                print("ZeroDivisionError")


def mixed():
    nan, inf = float("nan"), float("inf")
    vals = [0, 3, -2, E - 1, -E, 0.5, -0.0, 2.5, nan, inf, -inf, 1e300]
    for a in vals:
        for b in vals:
            row = [a + b, a - b, a * b, a < b, a <= b, a == b, a != b, a > b, a >= b]
            if b != 0:
                row.append(a / b)
            print(a, b, row)


def wide():
    # Past 32 bits, inside 64: every product here fits.
    vals = [2**31, -2**31 - 1, 3000000000, -2999999999, 5, -7, 1, 0]
    for a in vals:
        for b in vals:
            row = [a + b, a - b, a * b, a & b, a | b, a ^ b]
            if b:
                row += [a // b, a % b]
            t = a
            t += b
            print(a, b, row, t)
    seed = 12345
    for _ in range(5):
        seed = (seed * 1103515245 + 12345) % 2147483648
        print(seed, seed >> 16)
    big = 9223372036854775807
    for f in (lambda: big + 1, lambda: -big - 2, lambda: big * 2, lambda: (-big - 1) // -1):
        try:
            print(f())
        except OverflowError:
            print("OverflowError")


def ranges():
    print(list(range(E - 3, E)))
    print(list(range(-E, -E + 3)))
    print(list(range(0, 10, 2**62)))
    print(list(range(5, 10, 9223372036854775807)))
    print(list(range(E - 2, E + 2)))
    n = 0
    for i in range(100000):
        n += i % 9
    print(n)
    print([i for i in range(3, -3, -1)], list(range(2, 2)))


table()
floats()
mixed()
wide()
ranges()
