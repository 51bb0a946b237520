# int.bit_length, int.to_bytes, __index__, __int__ and float.is_integer where
# this runtime agrees with CPython, 64-bit limits included.


def show(f, *args, **kw):
    try:
        print(repr(f(*args, **kw)))
    except ValueError as e:
        print("ValueError:", e)
    except OverflowError as e:
        print("OverflowError:", e)
    except TypeError as e:
        print("TypeError:", e)


lo = -9223372036854775807 - 1
hi = 9223372036854775807
for n in [0, 1, -1, 2, 255, 256, -255, -256, 1 << 31, -(1 << 31), 1 << 62, hi, -hi, lo, True, False]:
    print(n, n.bit_length())

show((1).to_bytes)
show((258).to_bytes, 2)
show((258).to_bytes, 2, "little")
show((258).to_bytes, 2, "big")
show((258).to_bytes, length=2, byteorder="little")
show((258).to_bytes, 3, byteorder="little")
show((1).to_bytes, 10, "big")
show((1).to_bytes, 10, "little")
show((0).to_bytes, 0)
show((255).to_bytes, 1)
show((65535).to_bytes, 2, "little")
show(hi.to_bytes, 8, "big")
show(hi.to_bytes, 8, "little")
show(hi.to_bytes, 9)
show((258).to_bytes, 1)
show((256).to_bytes, 1)
show((5).to_bytes, 0)
show(hi.to_bytes, 7)
show((1).to_bytes, -1)
show((1).to_bytes, 2, "big", signed=False)
show(int.to_bytes, 4660, 2)
show((1 << 32).to_bytes, 5, "big")

print(True.__index__(), (5).__int__(), (-7).__index__(), int.__index__(9), int.__int__(False))
print(hi.__index__(), lo.__int__())

for x in [2.0, 2.5, -3.0, 0.0, -0.0, 1e300, 1e-300, float("inf"), float("-inf"), float("nan"), 4503599627370496.5]:
    print(x, x.is_integer())

print(hi - 1 + 1 == hi, lo + 0 == lo)
