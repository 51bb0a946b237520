# bytes methods with this runtime's own rules and argument errors.
# expected: written by hand
# Only bytes and bytearray are bytes-like (an int is no search target);
# prefixes are one bytes-like value, never a tuple; replace's count refuses
# None; the missing-argument and type errors are worded by the method.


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
    ("find str", lambda: b"abc".find("a")),
    ("find int", lambda: b"abc".find(97)),
    ("find empty past end", lambda: b"abc".find(b"", 7)),
    ("find receiver str", lambda: bytes.find("abc", b"a")),
    ("find missing receiver", lambda: bytes.find()),
    ("find missing sub", lambda: b"abc".find()),
    ("find start float", lambda: b"abc".find(b"a", 1.5)),
    ("find end str", lambda: b"abc".find(b"a", 0, "x")),
    ("find surplus ignored", lambda: b"abc".find(b"c", 0, 3, 9)),
    ("startswith tuple", lambda: b"hello".startswith((b"he",))),
    ("endswith str", lambda: b"hello".endswith("lo")),
    ("startswith missing", lambda: b"hello".startswith()),
    ("endswith missing receiver", lambda: bytes.endswith()),
    ("startswith empty past end", lambda: b"hello".startswith(b"", 10)),
    ("split str sep", lambda: b"a".split("a")),
    ("split maxsplit None", lambda: b"a b".split(None, None)),
    ("split maxsplit keyword None", lambda: b"a b".split(maxsplit=None)),
    ("split maxsplit float", lambda: b"a b".split(None, 1.0)),
    ("split missing receiver", lambda: bytes.split()),
    ("split receiver str", lambda: bytes.split("a b")),
    ("split positional sep wins", lambda: b"a,b c".split(b",", sep=b" ")),
    ("strip str chars", lambda: b"a".strip("a")),
    ("lstrip int chars", lambda: b"a".lstrip(97)),
    ("rstrip receiver str", lambda: bytes.rstrip("a")),
    ("strip missing receiver", lambda: bytes.strip()),
    ("lstrip missing receiver", lambda: bytes.lstrip()),
    ("replace str old", lambda: b"a".replace("a", b"b")),
    ("replace str new", lambda: b"a".replace(b"a", "b")),
    ("replace count None", lambda: b"aaa".replace(b"a", b"b", None)),
    ("replace count float", lambda: b"aaa".replace(b"a", b"b", 1.0)),
    ("replace missing new", lambda: b"a".replace(b"a")),
    ("replace missing old", lambda: b"a".replace()),
    ("replace receiver str", lambda: bytes.replace("a", b"a", b"b")),
    ("join missing", lambda: b",".join()),
    ("join receiver str", lambda: bytes.join(",", [b"a"])),
    ("join not iterable", lambda: b",".join(5)),
    ("hex arguments ignored", lambda: b"\x01\x02".hex(":", 1)),
    ("decode arguments read", lambda: b"\xe9".decode("latin-1")),
]
for label, f in cases:
    show(label, f)
