# str splitting and replacing where this runtime's rules differ from
# CPython's, and the argument errors in this runtime's own wording.
# expected: written by hand
# Only "\n", "\r" and "\r\n" end lines; U+001C to U+001F are not whitespace;
# a text of only whitespace split with a limit gives one empty piece; rsplit
# without a limit cuts left to right; an explicit None maxsplit is refused;
# keywords other than sep, maxsplit and keepends are ignored.


def show(label, f):
    try:
        r = f()
    except TypeError as e:
        print(label, "-> TypeError:", e)
    except ValueError as e:
        print(label, "-> ValueError:", e)
    else:
        print(label, "->", repr(r))


cases = [
    ("split only ws limit", lambda: "   ".split(None, 1)),
    ("split only ws limit 0", lambda: " \t ".split(None, 0)),
    ("rsplit no limit overlap", lambda: "aaa".rsplit("aa")),
    ("split info separators", lambda: "a\x1cb\x1dc\x1ed\x1fe f".split()),
    ("rsplit info separators", lambda: "a\x1fb c".rsplit(None, 1)),
    ("splitlines other ends", lambda: "a\u2028b\x0bc\x0cd\x1ce\x85f".splitlines()),
    ("splitlines keepends list", lambda: "a\nb".splitlines([])),
    ("split maxsplit None", lambda: "a,b".split(",", maxsplit=None)),
    ("split positional None limit", lambda: "a b".split(None, None)),
    ("split positional sep wins", lambda: "a,b c".split(",", sep=" ")),
    ("split bool limit", lambda: "a b c".split(None, True)),
    ("split sep int", lambda: "a".split(1)),
    ("rsplit maxsplit float", lambda: "a,b".rsplit(",", 1.5)),
    ("split missing receiver", lambda: str.split()),
    ("rsplit missing receiver", lambda: str.rsplit()),
    ("split receiver int", lambda: str.split(3)),
    ("splitlines missing receiver", lambda: str.splitlines()),
    ("partition missing sep", lambda: "a".partition()),
    ("partition keyword sep", lambda: "a-b".partition(sep="-")),
    ("rpartition missing receiver", lambda: str.rpartition()),
    ("partition sep int", lambda: "a".partition(1)),
    ("replace missing old", lambda: "a".replace()),
    ("replace missing new", lambda: "a".replace("a")),
    ("replace missing receiver", lambda: str.replace()),
    ("replace old int", lambda: "a".replace(1, "b")),
    ("replace new None", lambda: "a".replace("a", None)),
    ("replace count None", lambda: "aaa".replace("a", "b", None)),
    ("replace count float", lambda: "a".replace("a", "b", 1.0)),
    ("replace count keyword ignored", lambda: "aaa".replace("a", "b", count=1)),
    ("removeprefix missing", lambda: "a".removeprefix()),
    ("removesuffix missing receiver", lambda: str.removesuffix()),
    ("removesuffix int", lambda: "a".removesuffix(1)),
    ("removeprefix receiver list", lambda: str.removeprefix([], "a")),
]
for label, f in cases:
    show(label, f)
