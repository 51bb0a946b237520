# str.encode and bytes.decode: the argument-free forms, encodings this
# runtime has no codec for, and argument errors in its own wording.
# expected: written by hand
# bytes.decode() without arguments replaces ill-formed UTF-8 (one U+FFFD per
# maximal ill-formed subsequence) instead of raising; an encoding other than
# UTF-8, ASCII and Latin-1 is a LookupError, never a silent UTF-8; an error
# handler name is checked even when no character needs it.


def show(label, f):
    try:
        r = f()
    except UnicodeError as e:
        print(label, "-> UnicodeError:", e)
    except LookupError as e:
        print(label, "-> LookupError:", e)
    except TypeError as e:
        print(label, "-> TypeError:", e)
    else:
        print(label, "->", ascii(r))


cases = [
    ("encode no arguments", lambda: "é☃".encode()),
    ("decode no arguments", lambda: b"\xffabc".decode()),
    ("decode no arguments truncated", lambda: b"\xe2\x82x".decode()),
    ("decode no arguments surrogate", lambda: b"a\xed\xa0\x80b".decode()),
    ("decode no arguments valid", lambda: b"caf\xc3\xa9".decode()),
    ("decode errors only", lambda: b"\xffa".decode(errors="strict")),
    ("encode errors only", lambda: "é".encode(errors="strict")),
    ("encode cp1252", lambda: "é".encode("cp1252")),
    ("encode utf-16", lambda: "é".encode("utf-16")),
    ("decode cp1252", lambda: b"\xe9".decode("cp1252")),
    ("encode handler checked", lambda: "abc".encode("ascii", "bogus")),
    ("decode handler checked", lambda: b"abc".decode("utf-8", "surrogateescape")),
    ("encode encoding int", lambda: "a".encode(1)),
    ("decode encoding None", lambda: b"a".decode(None)),
    ("encode errors int", lambda: "a".encode("utf-8", 0)),
    ("encode missing receiver", lambda: str.encode()),
    ("encode receiver int", lambda: str.encode(5)),
    ("decode missing receiver", lambda: bytes.decode()),
    ("decode receiver str", lambda: bytes.decode("abc")),
    ("hex receiver str", lambda: bytes.hex("abc")),
    ("hex missing receiver", lambda: bytes.hex()),
]
for label, f in cases:
    show(label, f)
