# float() where this runtime differs from CPython on purpose: every
# underscore is dropped, only ASCII digits count, and bytes are refused.
# expected: written by hand


def show(x):
    try:
        print(repr(x), "->", repr(float(x)))
    except ValueError as e:
        print(repr(x), "ValueError:", e)
    except TypeError as e:
        print(repr(x), "TypeError:", e)


for x in ["_1", "1_", "1__5", "1._5", "_", "\u0661.5", "1e\uff15", b"1.5", bytearray(b"2")]:
    show(x)
