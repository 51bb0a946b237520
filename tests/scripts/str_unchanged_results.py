# replace with nothing to replace and strip with nothing to strip give the
# text unchanged: the same str for a str, a plain str for a str subclass,
# and a new text whenever something changed.


class Tagged(str):
    pass


cases = [
    ("replace", lambda s: s.replace("&", "&amp;")),
    ("replace absent, count", lambda s: s.replace("&", "x", 2)),
    ("replace empty old", lambda s: s.replace("", "-")),
    ("replace count 0", lambda s: s.replace("a", "b", 0)),
    ("strip", lambda s: s.strip()),
    ("lstrip chars", lambda s: s.lstrip("xyz")),
    ("rstrip chars", lambda s: s.rstrip("ab")),
]
for text in ["plain text", " padded ", "a&b", "", "日本 語", "ab"]:
    for base in (str, Tagged):
        s = base(text)
        for name, f in cases:
            r = f(s)
            same = r is s if base is str and name != "replace count 0" else None
            print(repr(text), base.__name__, name, repr(r), type(r).__name__, r == text, same)
