# Format specs on ints, bools, floats and strs: one (value, spec) table,
# every row formatted through an f-string field with a nested spec and
# through str.format with numbered fields, which must agree.

def attempt(f):
    try:
        return repr(f())
    except ValueError as e:
        return f"ValueError: {e}"
    except TypeError as e:
        return f"TypeError: {e}"

MAX = 9223372036854775807
MIN = -MAX - 1
INF = 1e300 * 1e300
NAN = INF - INF

rows = (
    # integers: presentations, prefixes, signs, widths, fills, alignments
    (0, ""), (42, ""), (-42, ""), (MAX, ""), (MIN, ""), (MIN, "x"), (MIN, "b"),
    (42, "d"), (42, "n"), (255, "x"), (255, "X"), (255, "o"), (255, "b"),
    (255, "#x"), (255, "#X"), (8, "#o"), (5, "#b"), (-255, "#x"), (0, "#x"),
    (-5, "x"), (42, "+d"), (42, " d"), (-42, " d"), (42, "-d"), (42, "+08"),
    (-42, "08"), (-42, "=+8"), (-42, "*=8"), (42, "<05"), (42, "^7"), (42, "^6"),
    (42, "*<6"), (42, "#>6x"), (42, "8"), (42, "2"), (42, "0"),
    (1234567, ","), (1234567, "_"), (-1234567, ","), (123, ","), (1234, ",d"),
    (65535, "_b"), (65535, "_x"), (255, "_x"), (2**32, "_X"), (1234567, ">12,"),
    (1234567, "+,"), (65, "c"), (0x263A, "c"), (0x1F600, "c"),
    (5, "e"), (5, "f"), (5, ".2f"), (5, "%"), (5, "g"), (-5, "E"),
    (42, "s"),
    # bools: empty spec gives the name, any other spec the integer
    (True, ""), (False, ""), (True, "d"), (True, ">5"), (False, "x"), (True, "^3"),
    (True, ".2f"),
    # floats: the repr form, fixed, exponent, general and percent
    (1.5, ""), (1e16, ""), (1e15, ""), (0.0001, ""), (0.00001, ""), (-0.0, ""),
    (1.5e300, ""), (0.1, ""), (1.25, ".2"), (1234.5, ".2"),
    (1.5, "f"), (1.5, "F"), (-0.0, "f"), (0.125, ".2f"), (0.375, ".2f"),
    (2.5, ".0f"), (3.5, ".0f"), (1e22, "f"), (1.5, ".10f"),
    (1e308, ".2f"), (-1.7e308, ",.1f"), (1.5e300, ".300f"), (0.1, ".520f"), (2.0 ** -1074, ".1080e"),
    (1.5, "e"), (1.5, "E"), (12345.678, ".2e"), (1e-5, ".1e"), (1.5e300, "e"),
    (0.0, "e"), (9.9999, ".2e"),
    (0.0, "g"), (-0.0, "g"), (123456789.0, "g"), (0.0001, "g"), (0.00001, "g"),
    (100.0, "g"), (1e10 * 1.5, "g"), (1.5, "G"), (1e-20, "G"), (123456.0, ".3g"),
    (0.5, "%"), (0.125, ".1%"), (1.0, "%"), (0.5, "n"),
    (1234.5, ",.2f"), (1234567.891, ","), (1e20, ","), (1234.5, "_"),
    (1.5, "+"), (1.5, " "), (-1.5, "010.3f"), (1.5, "*^9.2f"),
    (1.5, "=+9"), (NAN, ""), (NAN, "f"), (NAN, "+f"),
    (INF, ""), (INF, "f"), (-INF, "f"), (INF, "e"),
    (INF, ">6"), (INF, "+g"), (INF, "012"),
    (1.5, "d"), (1.5, "x"), (1.5, "s"),
    # strs: precision truncates characters, padding counts characters
    ("ab", ""), ("ab", "s"), ("ab", "5"), ("ab", "<5"), ("ab", ">5"), ("ab", "^5"),
    ("ab", "*^6"), ("abcdef", ".3"), ("abcdef", "^9.3"), ("é", ">3"), ("日本", "_^6"),
    ("日本語", ".2"), ("ab", "1"), ("", "3"), ("ab", "d"), ("ab", "x"),
    # spec syntax failures
    (1.5, "."), (1.5, ".f"), (5, ".x"), ("ab", "."),
)

for v, spec in rows:
    a = attempt(lambda: f"{v:{spec}}")
    b = attempt(lambda: "{0:{1}}".format(v, spec))
    print(f"{v!r:>22} {spec!r:>10} {a}" + ("" if a == b else f" MISMATCH {b}"))
