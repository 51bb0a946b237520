# Which characters each whitespace-aware str method treats as whitespace,
# over every code point up to U+3000, alone and inside ASCII and non-ASCII
# text (the methods have ASCII fast paths). Whitespace is White_Space:
# U+001C..U+001F are not (CPython's isspace, split and strip take them), and
# splitlines breaks at \n and \r only (CPython also at \v, \f, \x1c..\x1e,
# \x85, U+2028 and U+2029).
# expected: written by hand (these differ from CPython on purpose)


def runs(cps):
    out, start, prev = [], None, None
    for cp in cps:
        if start is None:
            start = prev = cp
        elif cp == prev + 1:
            prev = cp
        else:
            out.append((start, prev))
            start = prev = cp
    if start is not None:
        out.append((start, prev))
    return " ".join("%x" % a if a == b else "%x-%x" % (a, b) for a, b in out)


tests = [
    ("isspace", lambda c: c.isspace()),
    ("isspace run", lambda c: (c * 3).isspace()),
    ("split", lambda c: ("a" + c + "b").split() == ["a", "b"]),
    ("split wide", lambda c: ("é" + c + "ü").split() == ["é", "ü"]),
    ("split limit", lambda c: ("a" + c + "b" + c + "c").split(None, 1) == ["a", "b" + c + "c"]),
    ("rsplit", lambda c: ("a" + c + "b").rsplit() == ["a", "b"]),
    ("rsplit limit", lambda c: ("a" + c + "b" + c + "c").rsplit(None, 1) == ["a" + c + "b", "c"]),
    ("strip", lambda c: (c + "x" + c).strip() == "x"),
    ("lstrip", lambda c: (c + c + "xy").lstrip() == "xy"),
    ("rstrip", lambda c: ("é" + c).rstrip() == "é"),
    ("splitlines", lambda c: ("a" + c + "b").splitlines() == ["a", "b"]),
]
for name, test in tests:
    print(name, runs([cp for cp in range(0x3001) if test(chr(cp))]))
