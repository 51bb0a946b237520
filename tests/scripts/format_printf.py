# printf-style str % args: conversions, flags, widths, precisions, stars,
# mapping keys, and the errors shared with CPython.

def attempt(f):
    try:
        return repr(f())
    except ValueError as e:
        return f"ValueError: {e}"
    except TypeError as e:
        return f"TypeError: {e}"
    except KeyError as e:
        return f"KeyError: {e}"

MAX = 9223372036854775807
MIN = -MAX - 1
INF = 1e300 * 1e300
NAN = INF - INF

cases = (
    ("%s and %r", ("a", "b")), ("%5s|%-5s|", ("ab", "cd")), ("%.2s", "abc"),
    ("%.0s|", "abc"), ("%.s|", "abc"), ("%.3s", "日本語x"), ("%5s", "日本"),
    ("%s", None), ("%s", [1, "a"]), ("%r", (("x",),)), ("%s", (1,)), ("%s", ((1, 2),)),
    ("%s", []), ("%s", ""), ("", ()), ("%s", True), ("%r", "é"), ("%a", "é"),
    ("%a", "☃\U0001f600"), ("%-6r|", "x"), ("%6a", "é"),
    # integers
    ("%d", 42), ("%i", -42), ("%u", 7), ("%05d", -42), ("%-05d", 42), ("%+d", 5),
    ("% d", 5), ("% d", -5), ("%+ d", 5), ("% +d", 5), ("%x", 255), ("%X", 255),
    ("%#x", 255), ("%#X", 255), ("%#o", 8), ("%o", -8), ("%#x", 0), ("%#5x", 255),
    ("%-#8x|", 255), ("%08x", 255), ("%+08d", 42), ("%--5d|", 3), ("%00005d", 3),
    ("%d", True), ("%x", True), ("%d", MAX), ("%d", MIN), ("%x", MIN), ("%d", 3.9),
    ("%d", -3.9), ("%d", -0.5), ("%c", 65), ("%c", 0x263A),
    ("%c", True), ("%3d|%-3d|", (1, 2)),
    # floats
    ("%f", 1.5), ("%f", 2), ("%f", True), ("%.2e", 12345.678), ("%e", 0), ("%E", 1.5),
    ("%g", 0.0001), ("%g", 0.00001), ("%g", 100000.0), ("%g", 1e6), ("%G", 1e-20),
    ("%#g", 1.0), ("%F", 1.5), ("%10.3f|", 3.14159), ("%-10.3e|", 3.14159),
    ("%+.1f", 2.25), ("% 05.1f", 1.5), ("%.0f", 2.5), ("%.0f", 3.5), ("%.2f", 0.125),
    ("%.10f", 0.1), ("%f", -0.0), ("%f", INF), ("%f", -INF), ("%f", NAN), ("%+f", NAN),
    ("%5.1f|", INF), ("%.3g", 1234.5), ("%f", 1e22), ("%e", 1.5e300),
    # stars
    ("%*d", (5, 42)), ("%-*d|", (5, 42)), ("%*d|", (-5, 42)), ("%.*f", (1, 2.25)),
    ("%*.*f", (8, 2, 3.14159)), ("%.*s", (-2, "abc")), ("%*s|", (0, "x")),
    ("%*s", (True, "x")),
    # percent signs
    ("%%", ()), ("100%%", ()), ("%s%%", 5), ("%%%s%%", "x"),
    # mapping keys
    ("%(a)s-%(b)d", {"a": "x", "b": 2}), ("%(a)s %(a)r", {"a": "x"}),
    ("%(n)05d|%(n)-5x|", {"n": 42}), ("%(key with space)s", {"key with space": 1}),
    ("%(a)s", {"a": 1, "b": 2}), ("%s", {}), ("%r", {"k": 1}), ("%(a)s", {}),
    ("%()s", {"": "empty key"}), ("%(a)s", {1: 2}), ("%(é)s", {"é": "accent"}),
    ("abc", {}), ("abc", {"a": 1}),
    # argument counts and conversion errors
    ("%s %s", (1,)), ("%s", (1, 2)), ("abc", 5), ("abc", ()), ("%d", "x"),
    ("%f", "x"), ("%f", None), ("%e", []), ("%s %d", ("a", "b")),
    ("%d %s", (1,)), ("%", ()), ("%s %", (1,)), ("abc%", ()), 
    ("%5", 1), ("%.", 1), ("%-", 1),
)

for tmpl, arg in cases:
    print(f"{tmpl!r:>22} % {arg!r:<26} {attempt(lambda: tmpl % arg)}")

# The operator forms: %= and a str built at run time.
s = "%d-%d"
s %= (1, 2)
print(s)
parts = ["%", "s"]
print((parts[0] + parts[1]) % "joined")
