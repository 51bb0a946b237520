# str strip, lstrip, rstrip, center, ljust, rjust, zfill, expandtabs and
# join: widths and columns count characters. Where this runtime differs from
# CPython on purpose, see str_pad_own.py.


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
    ("strip ws", lambda: " \t a b \n".strip()),
    ("lstrip chars", lambda: "xxaxx".lstrip("x")),
    ("rstrip chars", lambda: "xxaxx".rstrip("x")),
    ("strip empty chars", lambda: "abc".strip("")),
    ("strip None", lambda: "  abc  ".strip(None)),
    ("rstrip ideographic space", lambda: "abc\u3000".rstrip()),
    ("strip nbsp", lambda: "\u00a0abc\u2009".strip()),
    ("strip char set", lambda: "www.example.com".strip("cmowz.")),
    ("strip non-ascii set", lambda: "ééaébé".strip("é")),
    ("lstrip non-ascii set", lambda: "«quote»".lstrip("«»")),
    ("strip everything", lambda: "aaaa".strip("a")),
    ("center odd pad", lambda: "ab".center(5)),
    ("center odd width", lambda: "a".center(4)),
    ("center even", lambda: "ab".center(6, "*")),
    ("center narrow", lambda: "abc".center(2)),
    ("center negative", lambda: "abc".center(-5)),
    ("center non-ascii", lambda: "é".center(4, "·")),
    ("center non-ascii text", lambda: "héllo".center(9, "-")),
    ("ljust", lambda: "ab".ljust(4, "*")),
    ("rjust", lambda: "ab".rjust(4)),
    ("ljust negative", lambda: "ab".ljust(-3)),
    ("rjust non-ascii", lambda: "wörld".rjust(8, "€")),
    ("ljust emoji", lambda: "😀".ljust(3, "!")),
    ("zfill sign", lambda: "-42".zfill(5)),
    ("zfill plus", lambda: "+7".zfill(3)),
    ("zfill narrow", lambda: "42".zfill(1)),
    ("zfill empty", lambda: "".zfill(3)),
    ("zfill text", lambda: "ab".zfill(4)),
    ("zfill non-ascii", lambda: "é".zfill(3)),
    ("zfill lone sign", lambda: "-".zfill(3)),
    ("expandtabs", lambda: "a\tb".expandtabs()),
    ("expandtabs 4", lambda: "ab\tc\td".expandtabs(4)),
    ("expandtabs 0", lambda: "a\tb".expandtabs(0)),
    ("expandtabs newline", lambda: "abc\n\tx".expandtabs(4)),
    ("expandtabs non-ascii", lambda: "é\tü\t!".expandtabs(3)),
    ("join", lambda: ",".join(["a", "b", "c"])),
    ("join empty", lambda: ",".join([])),
    ("join one", lambda: ",".join(["only"])),
    ("join tuple", lambda: "".join(("x", "y"))),
    ("join non-ascii sep", lambda: " → ".join(["é", "ü", "😀"])),
    ("join dict keys", lambda: "-".join({"k1": 1, "k2": 2})),
    ("join bad item", lambda: ",".join(["a", 1])),
    ("join bad first", lambda: ",".join([None, "a"])),
]
for label, f in cases:
    show(label, f)
