# str.encode and bytes.decode with a named encoding and each error handler:
# UTF-8, ASCII and Latin-1. The argument-free forms and the refusal of
# encodings this runtime lacks are in str_encode_own.py.


def show(label, f):
    try:
        r = f()
    except UnicodeError as e:
        print(label, "-> UnicodeError:", e)
    except LookupError as e:
        print(label, "-> LookupError:", e)
    else:
        print(label, "->", ascii(r))


text = "naïve café ☃ 😀"
cases = [
    ("utf-8", lambda: text.encode("utf-8")),
    ("utf8 spelling", lambda: "é".encode("UTF8")),
    ("utf_8 strict", lambda: text.encode("utf_8", "strict")),
    ("latin-1", lambda: "é".encode("latin-1")),
    ("iso-8859-1", lambda: "Ñandú".encode("iso-8859-1")),
    ("latin-1 strict fails", lambda: text.encode("latin-1")),
    ("latin-1 replace", lambda: text.encode("latin-1", "replace")),
    ("latin-1 ignore", lambda: text.encode("latin-1", "ignore")),
    ("ascii strict one", lambda: "abé".encode("ascii")),
    ("ascii strict run", lambda: "abéü!".encode("ascii")),
    ("ascii strict astral", lambda: "a😀".encode("ascii")),
    ("ascii strict bmp", lambda: "☃".encode("ascii")),
    ("ascii replace", lambda: text.encode("ascii", "replace")),
    ("ascii ignore", lambda: text.encode("ascii", errors="ignore")),
    ("keywords", lambda: "é".encode(encoding="latin-1", errors="strict")),
    ("us-ascii", lambda: "abc".encode("US-ASCII")),
    ("unknown encoding", lambda: "abc".encode("klingon")),
    ("unknown handler", lambda: "é".encode("ascii", "bogus")),
    ("decode utf-8", lambda: b"caf\xc3\xa9".decode("utf-8")),
    ("decode utf-8 strict", lambda: b"\xffabc".decode("utf-8")),
    ("decode truncated", lambda: b"ab\xe2\x82".decode("utf-8")),
    ("decode bad continuation", lambda: b"a\xe2(b".decode("utf-8")),
    ("decode surrogate", lambda: b"\xed\xa0\x80".decode("utf-8")),
    ("decode overlong", lambda: b"\xc0\xaf".decode("utf-8")),
    ("decode replace", lambda: b"\xffab\xe2\x82c".decode("utf-8", "replace")),
    ("decode replace surrogate", lambda: b"\xed\xa0\x80".decode("utf-8", "replace")),
    ("decode ignore", lambda: b"\xffab\xe2\x82c".decode("utf-8", "ignore")),
    ("decode latin-1", lambda: b"\xe9\xff\x00".decode("latin-1")),
    ("decode ascii strict", lambda: b"ab\x80".decode("ascii")),
    ("decode ascii replace", lambda: b"ab\x80".decode("ascii", "replace")),
    ("decode ascii ignore", lambda: b"ab\x80c".decode("ascii", "ignore")),
    ("decode keywords", lambda: b"\xe9".decode(encoding="latin1")),
    ("decode errors keyword", lambda: b"\xe9".decode("utf-8", errors="replace")),
    ("decode unknown", lambda: b"abc".decode("klingon")),
    ("round trip", lambda: text.encode("utf-8").decode("utf-8") == text),
    ("latin-1 round trip", lambda: "ÿé".encode("latin-1").decode("latin-1")),
]
for label, f in cases:
    show(label, f)
