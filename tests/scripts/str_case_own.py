# str case mapping and character tests with this runtime's own rules.
# expected: written by hand
# casefold is lower; swapcase, title and capitalize map each character on its
# own (no Final_Sigma) with the full uppercase mapping, never the titlecase
# one; title starts a word after any non-letter (Alphabetic); the digit tests
# take ASCII digits only; isalpha is the Alphabetic property; isspace is
# White_Space (not U+001C to U+001F); islower and isupper count uncased
# letters for both; isidentifier takes Alphabetic and Numeric characters.


def show(label, f):
    try:
        r = f()
    except TypeError as e:
        print(label, "-> TypeError:", e)
    else:
        print(label, "->", ascii(r))


cases = [
    ("casefold sharp s", lambda: "ß".casefold()),
    ("casefold ligature", lambda: "ﬃ".casefold()),
    ("casefold final sigma", lambda: "ΟΔΟΣ".casefold()),
    ("swapcase sigma", lambda: "ΟΔΟΣ".swapcase()),
    ("swapcase titlecase letter", lambda: "ǅ".swapcase()),
    ("swapcase sharp s", lambda: "aß".swapcase()),
    ("title sharp s", lambda: "ß".title()),
    ("title dz", lambda: "ǆemal ǆ".title()),
    ("title sigma", lambda: "ΣΑΣ".title()),
    ("title after ideograph", lambda: "中a b".title()),
    ("title digits and quotes", lambda: "they're 1st".title()),
    ("capitalize sigma", lambda: "ΑΣ".capitalize()),
    ("capitalize dz", lambda: "ǆemal".capitalize()),
    ("capitalize sharp s", lambda: "ßa".capitalize()),
    ("capitalize ligature", lambda: "ﬃ X".capitalize()),
    ("lower dotted I", lambda: "İ".lower()),
    ("upper iota subscript", lambda: "ᾳ".upper()),
    ("lower missing receiver", lambda: str.lower()),
    ("casefold missing receiver", lambda: str.casefold()),
    ("isdecimal missing receiver", lambda: str.isdecimal()),
    ("isnumeric missing receiver", lambda: str.isnumeric()),
    ("title missing receiver", lambda: str.title()),
    ("isidentifier missing receiver", lambda: str.isidentifier()),
    ("upper receiver int", lambda: str.upper(5)),
    ("isspace receiver None", lambda: str.isspace(None)),
    ("upper surplus and keywords ignored", lambda: "abc".upper(1, 2, x=3)),
]
for label, f in cases:
    show(label, f)

tests = [
    ("isalpha", lambda s: s.isalpha()),
    ("isalnum", lambda s: s.isalnum()),
    ("isdigit", lambda s: s.isdigit()),
    ("isdecimal", lambda s: s.isdecimal()),
    ("isnumeric", lambda s: s.isnumeric()),
    ("isspace", lambda s: s.isspace()),
    ("islower", lambda s: s.islower()),
    ("isupper", lambda s: s.isupper()),
    ("isidentifier", lambda s: s.isidentifier()),
]
samples = ["١٢٣", "²", "½", "Ⅻ", "\u0345", "\x1c", "\x1f", "\x85", "中文", "ABCª", "ǅ", "a²", "x\u0345",
           "ª", "0x", "٣a"]
print("samples", ascii(samples))
for name, f in tests:
    print(name, [f(s) for s in samples])
