# str find, rfind, index, rindex, count, startswith and endswith: ranges are
# clamped before the search, positions count characters (code points), and
# tuples of prefixes are tried in order. Where this runtime differs from
# CPython on purpose, see str_search_own.py.


def show(label, f):
    try:
        r = f()
    except TypeError as e:
        print(label, "-> TypeError:", e)
    except ValueError as e:
        print(label, "-> ValueError:", e)
    else:
        print(label, "->", repr(r))


text = "héllo wörld, héllo 😀 wörld"
cases = [
    ("find l", lambda: "héllo".find("l")),
    ("find empty at end", lambda: "abc".find("", 3)),
    ("rfind empty", lambda: "abc".rfind("")),
    ("find negative start", lambda: "abcabc".find("c", -2)),
    ("find start below -n", lambda: "abcabc".find("a", -100)),
    ("rfind range", lambda: "abcabc".rfind("b", 0, 3)),
    ("find None bounds", lambda: "abcabc".find("b", None, None)),
    ("find bool start", lambda: "abcabc".find("a", True)),
    ("find non-ascii", lambda: text.find("wörld")),
    ("rfind non-ascii", lambda: text.rfind("wörld")),
    ("find after emoji", lambda: text.find("w", 20)),
    ("find emoji", lambda: text.find("😀")),
    ("find in range miss", lambda: text.find("wörld", 0, 10)),
    ("find in range hit", lambda: text.find("wörld", 0, 11)),
    ("rfind negative end", lambda: text.rfind("héllo", 0, -3)),
    ("find partial char", lambda: "é".find("e")),
    ("index hit", lambda: "héllo".index("o")),
    ("rindex hit", lambda: text.rindex("é")),
    ("index miss", lambda: "abc".index("z")),
    ("rindex miss", lambda: "abc".rindex("a", 1)),
    ("count overlapping", lambda: "aaaa".count("aa")),
    ("count empty", lambda: "abc".count("")),
    ("count empty range", lambda: "héllo".count("", 1, 3)),
    ("count non-ascii", lambda: text.count("ö")),
    ("count range", lambda: text.count("l", 5)),
    ("count negative range", lambda: "abcabcabc".count("abc", -6, -1)),
    ("startswith tuple", lambda: "hello".startswith(("x", "he"))),
    ("startswith empty tuple", lambda: "hello".startswith(())),
    ("startswith start", lambda: "hello".startswith("ll", 2)),
    ("startswith longer than range", lambda: "hello".startswith("hello", 0, 4)),
    ("startswith non-ascii start", lambda: text.startswith("wörld", 6)),
    ("endswith range", lambda: "hello".endswith("lo", 0, 5)),
    ("endswith cut", lambda: "hello".endswith("ll", 0, 4)),
    ("endswith non-ascii end", lambda: text.endswith("😀", 0, 20)),
    ("endswith tuple", lambda: "hello".endswith(("x", "lo"))),
    ("startswith match before bad", lambda: "hello".startswith(("h", 1))),
    ("startswith int", lambda: "hello".startswith(1)),
    ("endswith list", lambda: "hello".endswith(["lo"])),
]
for label, f in cases:
    show(label, f)

# A loop of searches from moving positions over non-ASCII text.
positions = []
i = text.find("l")
while i != -1:
    positions = positions + [i]
    i = text.find("l", i + 1)
print(positions, len(text))
