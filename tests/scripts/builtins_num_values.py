# Builtins for numbers and ordering where they agree with CPython: sum, min,
# max, abs, round, divmod, pow, hex, oct, bin, chr and ord.
MAX64 = 2**62 - 1 + 2**62
MIN64 = -MAX64 - 1
tenth = [0.1] * 10
acc = 0
for x in tenth:
    acc = acc + x
print(sum(tenth) == acc, sum(tenth), sum([1, 2, 3]), sum([], 5), sum((1.5, 2)), sum([1, 2], start=10))
print(sum([[1], [2]], []), sum([(1,), (2, 3)], ()), sum([True, True, 3]), sum({1: 0, 2: 0}))
print(sum([1, 2], 0.5), sum([], start=[1]), sum([2**40, 2**40]))

print(max([1, 3, 3.0]), max([3.0, 1, 3]), min([1, 1.0]), min([1.0, 1]), max(2, 7, 5), min(2, 7, 5))
print(min("b", "a", key=None), max(["aa", "b", "ccc", "dd"], key=len), min(["aa", "b", "c"], key=len))
print(max([], default=5), min([], default=None), max([4], default=0), max(iter([2, 9, 4])))
print(max([-3, 2, -5], key=abs), min([-3, 2, -5], key=abs), max([[1, 2], [3]], key=len))
print(max([(1, "a")]), max([(1, "b"), (1, "c"), (0, "z")]), min({3: "a", 1: "b"}))
keyed = []
def rec(x):
    keyed.append(x)
    return -x
print(max([4, 8, 6], key=rec), keyed, min(5, 3, 9, key=rec), keyed)

print(abs(-5), abs(5), abs(-2.5), abs(-0.0), abs(True), abs(False), abs(-2**40), abs(2**31), abs(-2**31))
print(abs(-1e309), abs(1e309 - 1e309))

print(round(2.5), round(3.5), round(-0.5), round(-1.5), round(0.49999999999999994), round(1e15 + 0.5))
print(round(2.675, 2), round(0.125, 2), round(0.375, 2), round(-2.5, 0), round(1.23456, 3), round(5, 2))
print(round(1250, -2), round(1350, -2), round(1234, -2), round(-1250, -2), round(15, -1), round(25, -1))
print(round(1234.5, -2), round(-1255.0, -1), round(7.0, -1), round(True), round(False, 3), round(2.5, None))
print(round(-0.4, 0), round(0.5, 1), round(1e300, 2), round(123.456, 10), round(-0.0))

print(divmod(7, 2), divmod(-7, 2), divmod(7, -2), divmod(-7, -2), divmod(0, 5))
print(divmod(7.5, 2), divmod(-7.5, 2), divmod(7, 0.5), divmod(True, 2), divmod(2**40, 3))
for a, b in ((1, 0), (-5, 0)):
    try:
        divmod(a, b)
    except ZeroDivisionError as e:
        print("ZeroDivisionError:", e)

print(pow(2, 10), pow(2, -1), pow(2.0, 3), pow(-2, 3), pow(0, 0), pow(3, 4, 5), pow(-3, 3, 7))
print(pow(2, 62), pow(7, 0, 5), pow(0, 5, 3), pow(10**9, 10**9, 10**9 + 7), pow(2**40, 2**40, 2**61 - 1))
print(pow(-1, 10**18, 97), pow(5, 3, 1), pow(3, 1000, MAX64))
try:
    pow(0, -1)
except ZeroDivisionError as e:
    print("ZeroDivisionError:", e)
try:
    pow(2, 3, 0)
except ValueError as e:
    print("ValueError:", e)

print(hex(255), hex(-255), hex(0), oct(8), oct(-8), bin(0), bin(5), bin(-5), hex(True))
print(hex(MAX64), hex(MIN64), oct(MIN64), bin(MIN64), bin(MAX64), oct(2**31))
print(chr(65), chr(0), chr(127), chr(128) == "\x80", chr(0x20AC), chr(0xD7FF) == "\ud7ff", chr(0xE000) == "\ue000")
print(chr(0x10FFFF) == "\U0010ffff", len(chr(0x10FFFF)), chr(True))
print(ord("A"), ord("\x00"), ord("é"), ord("€"), ord("\U0010ffff"), ord(b"A"), ord(b"\xff"))
for v in (0x110000, -1):
    try:
        chr(v)
    except ValueError as e:
        print("ValueError:", hex(v), e)
for s in ("", "ab", "héé"):
    try:
        ord(s)
    except TypeError as e:
        print("TypeError:", e)
