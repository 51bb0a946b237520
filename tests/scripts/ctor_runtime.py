# Constructor forms where this runtime differs from CPython on purpose: byte
# counts below zero give nothing and huge ones are refused, items outside a
# byte are ValueErrors, str and bytes take their codec arguments without
# examining them (decoding is UTF-8 with replacement), surplus arguments are
# ignored, and the argument refusals carry this runtime's texts.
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


show(bytes, -1)
show(bytearray, -5)
show(bytes, ["a"])
show(bytes, [1.0])
show(bytes, [None])
show(bytearray, [256])
show(bytearray, [0, -1])
show(bytes, 1 << 40)
show(bytearray, 4294967296)
show(bytes, "\u00e9", "latin-1")
show(bytes, "x", encoding="utf-8")
show(bytearray, "y", errors="strict")
show(bytes, "z", "no-such-codec", "no-such-handler")
show(str, b"\xff", "ascii")
show(str, b"a\xffb", "utf-8", "strict")
show(str, bytearray(b"\xc3"), errors="x")
show(str, b"\xe2\x82", encoding="anything")
show(str, 1, 2)
show(str, b"ab", None)
show(set, [[1]])
show(frozenset, [{}])
show(set, [1, 2, [3]])
show(range, "a")
show(range, 1.5)
show(range, 1, "b")
show(range)
show(range, 1, 2, 3, 4)
show(range, None)
show(slice)
show(slice, 1, 2, 3, 4)
show(list, [1], 2)
show(tuple, (), 5)
show(set, [1], [2])
show(bool, 0, 1)
show(dict, {}, {1: 2})
show(float, "1.5", "ignored")
show(int, "7", 10, "ignored")
