# bytes methods: find, startswith, endswith, join, split, strip, lstrip,
# rstrip, replace and hex, positions in bytes. Where this runtime differs
# from CPython on purpose, see bytes_methods_own.py.


def show(label, f):
    try:
        r = f()
    except TypeError as e:
        print(label, "-> TypeError:", e)
    except ValueError as e:
        print(label, "-> ValueError:", e)
    else:
        print(label, "->", repr(r))


data = "héllo wörld".encode("utf-8")
cases = [
    ("find negative start", lambda: b"abcabc".find(b"c", -2)),
    ("find range", lambda: b"abcabc".find(b"b", 2, 5)),
    ("find miss", lambda: b"abc".find(b"z")),
    ("find empty", lambda: b"abc".find(b"", 2)),
    ("find bytes positions", lambda: data.find(b"l")),
    ("find multibyte", lambda: data.find("ö".encode("utf-8"))),
    ("find None bounds", lambda: b"abcabc".find(b"c", None, None)),
    ("startswith", lambda: b"hello".startswith(b"he")),
    ("startswith range", lambda: b"hello".startswith(b"ll", 2)),
    ("startswith longer", lambda: b"hello".startswith(b"hello!")),
    ("endswith range", lambda: b"hello".endswith(b"ll", 0, 4)),
    ("endswith negative", lambda: b"hello".endswith(b"l", 0, -1)),
    ("endswith empty", lambda: b"".endswith(b"")),
    ("split ws", lambda: b"  a  b ".split()),
    ("split ws limit", lambda: b" a b c ".split(None, 1)),
    ("split ws limit 0", lambda: b"  a b  ".split(None, 0)),
    ("split sep", lambda: b"a,b,".split(b",")),
    ("split empty", lambda: b"".split(b",")),
    ("split empty ws", lambda: b"".split()),
    ("split all ws", lambda: b" \t\n\x0b\x0c\r ".split()),
    ("split sep limit", lambda: b"a,b,c".split(b",", 1)),
    ("split negative limit", lambda: b"a,b,c".split(b",", -1)),
    ("split maxsplit keyword", lambda: b"a b".split(maxsplit=0)),
    ("split sep keyword", lambda: b"a-b-c".split(sep=b"-", maxsplit=1)),
    ("split multi-byte sep", lambda: b"a<>b<><>c".split(b"<>")),
    ("split high bytes not ws", lambda: b"a\xa0b\x85c d".split()),
    ("split empty sep", lambda: b"a".split(b"")),
    ("strip", lambda: b"\t ab \n".strip()),
    ("lstrip", lambda: b"  ab  ".lstrip()),
    ("rstrip chars", lambda: b"xxaxx".rstrip(b"x")),
    ("strip chars", lambda: b"xyaxy".strip(b"yx")),
    ("strip nbsp kept", lambda: b"\xa0ab\xa0".strip()),
    ("strip None", lambda: b"  ab  ".strip(None)),
    ("strip everything", lambda: b"aaa".strip(b"a")),
    ("replace count", lambda: b"aaa".replace(b"a", b"b", 2)),
    ("replace all", lambda: b"aaa".replace(b"a", b"bb")),
    ("replace count -1", lambda: b"aaa".replace(b"a", b"b", -1)),
    ("replace count 0", lambda: b"aaa".replace(b"a", b"b", 0)),
    ("replace empty old", lambda: b"ab".replace(b"", b"-")),
    ("replace empty old count", lambda: b"ab".replace(b"", b"-", 2)),
    ("replace empty receiver", lambda: b"".replace(b"", b"x")),
    ("replace non-overlapping", lambda: b"aaaa".replace(b"aa", b"b")),
    ("replace to empty", lambda: b"banana".replace(b"an", b"")),
    ("join", lambda: b",".join([b"a", b"b", b"c"])),
    ("join empty", lambda: b",".join([])),
    ("join tuple", lambda: b"".join((b"x", b"y"))),
    ("join bad item", lambda: b",".join([b"a", "b"])),
    ("join int item", lambda: b",".join([1])),
    ("hex", lambda: b"\x00\xff\x10a".hex()),
    ("hex empty", lambda: b"".hex()),
]
for label, f in cases:
    show(label, f)
