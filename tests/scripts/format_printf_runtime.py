# printf-style formatting where this runtime differs from CPython on
# purpose: only a dict counts as a mapping (a key reads operand[key] of
# whatever the operand is), "%a" and the number conversions of a dict ask
# for a mapping, "%c" of a str inserts it whole and is never padded, the
# integer conversions truncate and saturate any float and ignore a
# precision, non-finite floats stay lower case, a "*" that is no integer
# leaves the width unset, and the unsupported-character message names the
# character alone.
# expected: written by hand

def attempt(f):
    try:
        return repr(f())
    except ValueError as e:
        return f"ValueError: {e}"
    except TypeError as e:
        return f"TypeError: {e}"
    except KeyError as e:
        return f"KeyError: {e}"

INF = 1e300 * 1e300
NAN = INF - INF

cases = (
    ("abc", []), ("abc", "x"), ("%s", [1]), ("%(a)s", ("x",)), ("%(0)s", ["z"]),
    ("%(1)s", "xyz"), ("%(a)s", {"a": 1}), ("%a", {}), ("%d", {}), ("%f", {}),
    ("%s %(a)s", {"a": 1}), ("%(a)s %s", {"a": 1}),
    ("%c", "hi"), ("%c", ""), ("%5c|", "hi"), ("%-5c|", 65), ("%5c|", 65), ("%c", -65),
    ("%c", 0x110000), ("%c", 65.0), ("%c", None),
    ("%x", 255.9), ("%o", -8.5), ("%d", 1e30), ("%d", -1e30), ("%d", INF), ("%d", NAN),
    ("%.3d", 5), ("%.3x", 255), ("%x", [1]), ("%o", None),
    ("%F", INF), ("%E", INF), ("%G", NAN), ("%#.0f", 1.0),
    ("%*d", ("x", 1)), ("%*d|", (None, 1)), ("%.*f", ("x", 1.5)), ("%*d", ()),
    ("%*d", (5,)), ("%.*f", (2,)),
    ("%y", 5), ("%y", ()), ("%5%", ()), ("%5%", 1), ("%ld", 5), ("%é", 1),
    ("%(a", {"a": 1}), ("%(a)", {"a": 1}), ("%*", (1,)), ("%.*", (1,)),
    ("%s", ()), ("%99999999999999999999d", 1), ("%.99999999999999999999s", "abc"),
    ("%99999999999d", 1), ("%.70000f", 1.5),
)

for tmpl, arg in cases:
    print(f"{tmpl!r:>24} % {arg!r:<14} {attempt(lambda: tmpl % arg)}")

# Only a str on the left formats; bytes % is not an operator here.
print(attempt(lambda: b"%d" % 5))
print(attempt(lambda: 5 % "x"))
print(attempt(lambda: [1] % 2))
