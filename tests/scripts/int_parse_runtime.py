# int() where this runtime reads differently from CPython on purpose: its
# integers are 64-bit, every underscore is dropped, base 0 reads "010" as ten,
# refusals under base 0 name the base the digits were read in, only ASCII
# digits and Unicode White_Space count, a base goes with text only and is
# read as an integer argument, and bytes are named by their text.
# expected: written by hand


def show(*args):
    try:
        print(repr(args), "->", repr(int(*args)))
    except ValueError as e:
        print(repr(args), "ValueError:", e)
    except TypeError as e:
        print(repr(args), "TypeError:", e)


for c in [
    ("9223372036854775808",), ("-9223372036854775808",), ("99999999999999999999",),
    ("7fffffffffffffff", 16), ("8000000000000000", 16), ("-7fffffffffffffff", 16),
    ("1" * 63, 2), ("1" * 64, 2),
    ("_1",), ("1_",), ("1__0",), ("0x_1f", 0), ("_",),
    ("010", 0), ("00", 0), ("abc", 0), ("0x", 0), ("0o8", 0), ("0b2", 0), ("12", 0),
    ("\u0661\u0662",), ("\uff11",),
    (b"\xff1",), (b"12\xff",),
    (5, 99), (5, 16),
    ("0x", 0), ("-", 0), ("+", 0), ("--1", 0), ("+-1", 0), ("0x-1", 0), ("-0b", 0),
    ("\x1c7\x1f",),
    ("ff", 16.0), ("10", None), ("10", "2"),
]:
    show(*c)
print(int(1e300), int(-1e300), int(9.3e18), int(-9.3e18))
print(int("12", 10, 99))
