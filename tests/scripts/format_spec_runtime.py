# Format specs where this runtime differs from CPython on purpose: its own
# spec grammar (no "z" option, one message for leftover characters), zero
# padding that is never grouped and stays in front of a "#" prefix, "c" of
# any integer, non-finite floats always in lower case with no "%", strs
# that ignore sign, "#", "0" and grouping, ints that ignore a precision,
# ValueError for specs on other built-in values, and its own limits.
# expected: written by hand

def attempt(f):
    try:
        return repr(f())
    except ValueError as e:
        return f"ValueError: {e}"
    except TypeError as e:
        return f"TypeError: {e}"

INF = 1e300 * 1e300
NAN = INF - INF

rows = (
    (1.0, ".3"), (1.5, ".3"), (100.0, ".3"),
    (42, "z"), (1.5, "z.2f"), (1.5, "10.2fx"), (1.5, "<<<"),
    (255, "#010x"), (-255, "#010x"), (5, "#08b"), (1234, "010,"), (-1234.5, "012,.1f"),
    (65, "c"), (-65, "c"), (65, ">5c"), (65, "+#c"), (0x110000, "c"), (0xD800, "c"),
    (2**32 + 65, "c"),
    (INF, "F"), (INF, "%"), (INF, "E"), (-INF, "G"), (NAN, "E"), (NAN, "%"),
    ("ab", "05"), ("ab", "+5"), ("ab", "#5"), ("ab", "5,"), ("ab", "=5"), ("-a", "=5"),
    (42, ".3"), (42, "8.1d"), (0x12345, ",x"), (1234567, ",n"), (1234567, "_n"),
    (True, "s"), (False, "c"),
    ([], ""), ([], "x"), (None, ""), (None, ">3"), ((1, 2), ""), ({1: 2}, "s"),
    (5, "99999999999"), (5, "99999999999999999999"), (1.5, ".70000f"),
    (1.5, ".99999999999999999999"), ("ab", ".70000"),
)

for v, spec in rows:
    a = attempt(lambda: f"{v:{spec}}")
    b = attempt(lambda: "{0:{1}}".format(v, spec))
    print(f"{v!r:>22} {spec!r:>24} {a}" + ("" if a == b else f" MISMATCH {b}"))

# A nested field in a spec counts from 0 again.
print(attempt(lambda: "{:>{}}".format(5, 10)))
print(attempt(lambda: "{:{}}|{}".format("ab", "x", "c")))
print(attempt(lambda: "{:{}}|{}".format(5, "x")))
print(attempt(lambda: "{:>{w}}".format(5, w=6)))
print(attempt(lambda: "{0:{1:{2}}}".format(5, 6, ">")))
deep = "{0:" * 40 + "}" * 40
print(attempt(lambda: deep.format(5)))
