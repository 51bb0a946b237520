# str() of values: a str gives itself back (as CPython does), short and
# long, ASCII or not; other values give their text.
texts = ["", "a", "abc", "x" * 39, "y" * 40, "h\u00e9llo", "\U0001f600" * 20]
for t in texts:
    s = str(t)
    print(len(t), s is t, s == t, hash(s) == hash(t), type(s).__name__)
for v in (0, -7, 2 ** 31, 2 ** 62, 1.5, -0.0, float("inf"), None, True, [1, "a"], ("t",), {"k": "v"}, b"ab"):
    print(repr(str(v)))
print(repr(str()), str(b"caf\xc3\xa9", "utf-8"), str(b"ab", encoding="ascii"))
class Named:
    def __str__(self):
        return "named"
print(str(Named()), "%s|%s" % (str("x"), str(Named())))
