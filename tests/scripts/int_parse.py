# int() of text: bases, prefixes, signs, white space, letter case and the
# refusals, where this runtime reads literals as CPython does.


def show(*args):
    try:
        print(repr(args), "->", repr(int(*args)))
    except ValueError as e:
        print(repr(args), "ValueError:", e)
    except TypeError as e:
        print(repr(args), "TypeError:", e)
    except OverflowError as e:
        print(repr(args), "OverflowError:", e)


cases = [
    ("0",), ("-0",), ("+7",), ("  42  ",), ("\t\n-17\r\n",),
    ("1_000",), ("1_2_3",), ("9223372036854775807",), ("-9223372036854775807",),
    ("2147483647",), ("2147483648",), ("-2147483648",), ("-2147483649",),
    ("ff", 16), ("FF", 16), ("0xff", 16), ("0XfF", 16), ("-0x1f", 16), ("0x", 16),
    ("777", 8), ("0o777", 8), ("0O17", 8), ("8", 8),
    ("101", 2), ("0b101", 2), ("-0B11", 2), ("2", 2),
    ("z", 36), ("Zz", 36), ("1y2p0ij32e8e7", 36),
    ("0x1F", 0), ("-0x1F", 0), ("0o17", 0), ("0b11", 0), ("+0b11", 0), ("42", 0), ("0", 0),
    ("", 10), ("   ", 10), ("1 2",), ("12a",), ("abc",), ("1.5",), ("0x10",), ("- 1",),
    ("10", 3), ("12", 5), ("zz", 35),
    ("7", 1), ("7", 37), ("7", -1),
]
for c in cases:
    show(*c)

show("11", True)
print(int("\u2003 5 \u3000"), int("\u00a0-6\u2028"))
print(int("ff", base=16), int("0b101", base=0), int("z", base=36))
print(int(), int(False), int(True), int(-5), int(3.9), int(-3.9), int(0.5), int(-0.0))
print(int(9.2e18), int(-9.2e18), int(2147483648.0))
print(int(b"42"), int(bytearray(b" -7 ")), int(b"ff", 16))
show(float("nan"))
show(float("inf"))
show(float("-inf"))
show(None)
show([1])
