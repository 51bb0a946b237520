# Strs made by the short paths: ints padded by printf widths, repetition,
# splits into many pieces, and slices of short, long and non-ASCII text.
# Their values, lengths, hashes and the identity of one-character results
# match the texts built the long way.
# expected: written by hand

def attempt(f):
    try:
        return repr(f())
    except (ValueError, TypeError, OverflowError) as e:
        return f"{type(e).__name__}: {e}"


padded = (
    ("%5d|", 42), ("%5d|", -42), ("%05d|", -42), ("%-5d|", -42), ("%-05d|", 7),
    ("%02d|", 5), ("%02d|", 123), ("%02d|", -1), ("%3i|", 0), ("%3u|", 9),
    ("%04d|", True), ("%5d|", 3.9), ("%5d|", -3.9), ("%025d|", 2 ** 62), ("%-22d|", -2 ** 62),
    ("%5d|", "x"), ("%64d|", 1), ("%065d|", -1), ("%(n)04d|", {"n": 3}),
    ("%2d:%02d:%-3d|", (1, 2, 3)), ("%5d", (1, 2)),
)
for tmpl, arg in padded:
    print(tmpl, repr(arg), attempt(lambda: tmpl % arg))

for unit, n in ((" ", 3), ("ab", 3), ("é", 3), ("日本", 2), ("x", 0), ("", 5), ("ab", -1), ("abc", 1)):
    r = unit * n
    built = "".join([unit] * max(n, 0))
    print(repr(unit), n, repr(r), len(r), r == built, hash(r) == hash(built), r[1:3] if r else "-")
long_rep = "xy" * 300
print(len(long_rep), long_rep == "".join(["xy"] * 300), hash(long_rep) == hash("".join(["xy"] * 300)))
print({"abab": 1}["ab" * 2], ("é" * 40)[37:], len("é" * 40), ("é" * 40).upper()[:3])
print(("a" * 1) is "a", (" " * 1) is " ", ("" * 9) is "")

text = ",".join(str(i) for i in range(40))
parts = text.split(",")
print(len(parts), parts[:3], parts[31:34], parts[-1], ",".join(parts) == text)
print("a,,b,".split(","), ",".split(","), "".split(","), "x".split(","))

short, long, wide = "abcdefgh", "the quick brown fox jumps over", "aé日b\U0001f600c"
for s in (short, long, wide):
    print(repr(s[1:3]), repr(s[2:]), repr(s[:-1]), repr(s[3:3]), repr(s[-2:]), len(s[1:]))
print(short[1:2] is "b", long[4:5] is "q", short[0:1] is short[0], short[5:6] is "f")
grown = long + "!"
print(repr(grown[20:]), repr(long[25:]), repr((grown + "?")[-3:]), len(grown))
print(wide[1:2] == "é", wide[2:3].encode(), wide[4:5] == "\U0001f600", hash(wide[1:3]) == hash("é日"))

many = [str(i % 10) for i in range(40)]
for sep in ("", "-", "é", ", "):
    j = sep.join(many)
    print(repr(j[:12]), len(j), j == sep.join(tuple(many)), j == sep.join(x for x in many), j.split(sep)[:3] if sep else "-")
print(repr("".join([])), repr("é".join([])), repr("".join(["a"])), "".join(["a"]) is "a", "".join(["", "b", ""]) is "b")
print("日".join(["aé", "b", ""]), len("日".join(["aé", "b", ""])), hash("-".join(["ab", "cd"])) == hash("ab-cd"))
for bad in (["a", 1], [str(i) for i in range(20)] + [None], ("x", b"y")):
    print(attempt(lambda: "-".join(bad)))

for t in ("  a  b ", "a\tb\nc\x0bd\x0ce\rf", "", "   ", "one", "x\x1cy z", " é  日本\tb ", "a\u3000b c", ("w " * 40).strip()):
    ws = t.split()
    print(len(ws), ws[:4], ws == [w for w in t.split(" ") if w] if t.isascii() and "\t" not in t else "-")
