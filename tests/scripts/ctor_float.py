# float() of text and numbers: signs, points, exponents, white space, the
# special values in any case, ranges beyond the double, and the refusals.


def show(x):
    try:
        print(repr(x), "->", repr(float(x)))
    except ValueError as e:
        print(repr(x), "ValueError:", e)
    except TypeError as e:
        print(repr(x), "TypeError:", e)


for t in [
    "0", "-0", "-0.0", "+1.5", "  2.5  ", "\n\t3\r", "1_000.5", "1_0e1_0",
    ".5", "5.", "-.5", "1e10", "1E-3", "1e+3", "2.5e-3", "123456789012345678901234567890",
    "0.1", "1.7976931348623157e308", "1.8e308", "-1.8e308", "1e999", "1e-999", "-1e-999",
    "5e-324", "2e-324", "0e999", "0.000000000000000000001e330",
    "inf", "-inf", "+inf", "INF", "Infinity", "-iNfInItY", "+infinity", "nan", "NaN", "-nan", "+NAN",
    "", " ", "abc", "1.2.3", "1e", "e5", "1e+", ".", "-", "+-1", "1 2", "0x10", "in f", "infinit",
    "nan1", "1,5", "--1", "1e5.0", "1.5 e3",
]:
    show(t)
print(float("\u2003 1.25 \u3000"), float("\u00a0-2\u2029"))
print(float(), float(0), float(-7), float(True), float(False), float(2.5))
print(float(9007199254740993), float(-9223372036854775807))
show(None)
show([1.0])
show(float("nan"))
