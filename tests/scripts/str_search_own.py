# str searching where this runtime's rules differ from CPython's, and the
# argument errors in this runtime's own wording.
# expected: written by hand
# The range is clamped before an empty substring is sought (CPython gives -1
# when start passes the end), nested tuples of prefixes are searched, and a
# tuple element that is not a str gets the first-arg message.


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
    ("find empty past end", lambda: "abc".find("", 5)),
    ("find empty end before start", lambda: "abcabc".find("", 4, 2)),
    ("rfind empty end before start", lambda: "abcabc".rfind("", 4, 2)),
    ("count empty clamped", lambda: "abc".count("", 10)),
    ("count empty non-ascii clamped", lambda: "héllo".count("", 9)),
    ("index empty past end", lambda: "héllo".index("", 9)),
    ("startswith nested", lambda: "hello".startswith(("x", ("he",)))),
    ("endswith nested miss", lambda: "hello".endswith((("x",), ("y", ()), "z"))),
    ("startswith empty past end", lambda: "hello".startswith("", 10)),
    ("endswith empty past end", lambda: "héllo".endswith("", 10)),
    ("startswith bad element", lambda: "hello".startswith(("x", 1))),
    ("startswith bad nested element", lambda: "hello".startswith(("x", (None,)))),
    ("find missing receiver", lambda: str.find()),
    ("rfind missing receiver", lambda: str.rfind()),
    ("index missing sub", lambda: "abc".index()),
    ("find missing sub", lambda: "abc".find()),
    ("count missing receiver", lambda: str.count()),
    ("count missing sub", lambda: "abc".count()),
    ("startswith missing", lambda: "abc".startswith()),
    ("endswith missing receiver", lambda: str.endswith()),
    ("find sub int", lambda: "abc".find(1)),
    ("find receiver int", lambda: str.find(5, "a")),
    ("find missing sub, bad receiver", lambda: str.find(5)),
    ("rindex float start", lambda: "abc".rindex("a", 1.5)),
    ("count str end", lambda: "abc".count("a", 0, "x")),
    ("startswith float start", lambda: "abc".startswith("a", 1.0)),
    ("startswith start before prefix check", lambda: "abc".startswith(1, "x")),
    ("endswith receiver bytes", lambda: str.endswith(b"abc", "c")),
    ("find keyword ignored", lambda: "abc".find("c", start=5)),
    ("find surplus ignored", lambda: "abcb".rfind("b", 0, 3, 99)),
]
for label, f in cases:
    show(label, f)

# Nested tuples are walked in order (the unit tests go 300,000 deep).
deep = ("he",)
i = 0
while i < 3000:
    deep = (deep,)
    i += 1
print("deep hit", "hello".startswith(deep))
miss = ("zz",)
i = 0
while i < 3000:
    miss = ("y", miss)
    i += 1
print("deep miss", "hello".endswith(miss))
