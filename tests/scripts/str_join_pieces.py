# Joins and f-strings of short pieces: every piece length from 0 to 9
# bytes beside separators of 0 to 3, results on both sides of the inline
# text bound, non-ASCII pieces, and the errors of a bad receiver or item.
def reference(sep, items):
    out = ""
    for i, x in enumerate(items):
        out = out + (sep if i else "") + x
    return out


pieces = ["", "a", "bc", "def", "ghij", "klmno", "pqrstu", "vwxyz01", "23456789", "abcdefghi", "é", "\u4e2d", "😀x"]
mismatches = 0
checked = 0
for sep in ("", ",", "é", "--", "abc"):
    for k in range(len(pieces)):
        for n in (1, 2, 3, 5, 9):
            items = [pieces[(k + j * 3) % len(pieces)] for j in range(n)]
            for seq in (items, tuple(items), iter(items)):
                got = sep.join(seq)
                want = reference(sep, items)
                checked += 1
                if got != want or len(got) != len(want) or hash(got) != hash(want):
                    mismatches += 1
                    print("MISMATCH", repr(sep), items, repr(got))
print(checked, "joins", mismatches, "mismatches")
# f-strings are joins of their pieces too.
for a, b in (("", "x"), ("y", ""), ("ab", "c"), ("é", "z"), ("abc", "defg")):
    s = f"{a}{b}|{a}"
    print(repr(s), s == a + b + "|" + a, len(s))
print({"".join(["k", "e", "y"]): 1}["key"], "".join(["x" * 39]) == "x" * 39, len("".join(["x" * 39, "y"])))
for bad in (["a", 1], ("a", None, "b")):
    try:
        "".join(bad)
    except TypeError as e:
        print("TypeError", e)
try:
    str.join()
except TypeError as e:
    print("TypeError")
