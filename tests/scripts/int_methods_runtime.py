# int and float methods where this runtime differs from CPython on purpose:
# to_bytes always writes two's complement and takes any byte order other than
# "little" as big-endian, the receivers are read as integers (so bool and
# float.is_integer accept any number), and integers stop at 64 bits.
# expected: written by hand


def show(f, *args, **kw):
    try:
        print(repr(f(*args, **kw)))
    except ValueError as e:
        print("ValueError:", e)
    except OverflowError as e:
        print("OverflowError:", e)
    except TypeError as e:
        print("TypeError:", e)


show((-1).to_bytes, 2, "big")
show((-256).to_bytes, 2, "little")
show((-1).to_bytes, 10)
show((-128).to_bytes, 1)
show((-129).to_bytes, 1)
show((-32768).to_bytes, 2, "little")
show((-32769).to_bytes, 2)
show((-9223372036854775807 - 1).to_bytes, 8, "big")
show((1).to_bytes, 2, "middle")
show((258).to_bytes, 2, byteorder=5)
show((258).to_bytes, 2, length=5)
show((258).to_bytes, 2, "little", byteorder="big")
show((1).to_bytes, 2, "little", signed=True)
show((1).to_bytes, 1 << 40)
show((1).to_bytes, "2")
show((1).to_bytes, 2.0)
show(int.to_bytes)
show(int.to_bytes, "x")
show(int.bit_length)
show(int.bit_length, "x")
show(int.bit_length, 2.5)
show(int.__int__)
show(int.__index__, None)
show(float.is_integer)
show(float.is_integer, 3)
show(float.is_integer, True)
show(float.is_integer, "x")
show(int.bit_length, True)
show(int.__index__, True)

hi = 9223372036854775807
for f in [lambda: hi + 1, lambda: -hi - 2, lambda: -(-hi - 1), lambda: hi * 2, lambda: 2 ** 63]:
    show(f)
print((hi + 0).bit_length(), int(str(hi)).to_bytes(8, "little"))
