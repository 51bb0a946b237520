# str stripping, padding, tab expansion and joining with this runtime's own
# rules, and the argument errors in its own wording.
# expected: written by hand
# A fill character is the first character of fillchar (an empty one means a
# space); a carriage return does not reset the tab column; None for an
# optional argument means absent; U+001C to U+001F are not whitespace; join's
# argument goes through the iteration protocol and its errors propagate.


def show(label, f):
    try:
        r = f()
    except TypeError as e:
        print(label, "-> TypeError:", e)
    except ValueError as e:
        print(label, "-> ValueError:", e)
    except OverflowError as e:
        print(label, "-> OverflowError:", e)
    else:
        print(label, "->", repr(r))


cases = [
    ("center long fill", lambda: "ab".center(6, "xy")),
    ("center empty fill", lambda: "ab".center(4, "")),
    ("ljust long non-ascii fill", lambda: "ab".ljust(4, "éx")),
    ("rjust None fill", lambda: "ab".rjust(4, None)),
    ("expandtabs cr keeps column", lambda: "ab\r\tx".expandtabs(4)),
    ("expandtabs None", lambda: "a\tb".expandtabs(None)),
    ("expandtabs negative", lambda: "a\tb".expandtabs(-3)),
    ("strip info separators kept", lambda: "\x1c a \x1f".strip()),
    ("join not iterable", lambda: ",".join(5)),
    ("strip missing receiver", lambda: str.strip()),
    ("lstrip missing receiver", lambda: str.lstrip()),
    ("rstrip missing receiver", lambda: str.rstrip()),
    ("strip chars int", lambda: "abc".strip(1)),
    ("strip receiver int", lambda: str.rstrip(1, "a")),
    ("center missing width", lambda: "a".center()),
    ("center missing receiver", lambda: str.center()),
    ("ljust missing width", lambda: "a".ljust()),
    ("rjust width str", lambda: "a".rjust("5")),
    ("ljust fillchar int", lambda: "a".ljust(3, 1)),
    ("zfill missing width", lambda: "1".zfill()),
    ("zfill width float", lambda: "1".zfill(2.0)),
    ("zfill bool width", lambda: "1".zfill(True)),
    ("expandtabs missing receiver", lambda: str.expandtabs()),
    ("expandtabs tabsize str", lambda: "a".expandtabs("4")),
    ("join missing iterable", lambda: ",".join()),
    ("join missing receiver", lambda: str.join()),
    ("join receiver int", lambda: str.join(1, ["a"])),
    ("center too wide", lambda: "a".center(5000000000)),
    ("zfill too wide", lambda: "a".zfill(2000000000)),
    ("expandtabs too wide", lambda: "\t\t".expandtabs(1000000000)),
    ("replace too long", lambda: ("x" * 100000).replace("x", "y" * 20000)),
    ("keywords ignored", lambda: "ab".center(4, fillchar="*")),
]
for label, f in cases:
    show(label, f)
