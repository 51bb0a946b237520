# Indexing strs by small ints (ASCII, non-ASCII, every position, negative,
# out of range, bool and big-int indexes) and replace/strip
# results (no match, counts, matches that remove every wide character),
# checked by value, length, hash and dict look-up.

def attempt(f):
    try:
        return repr(f())
    except (IndexError, TypeError, ValueError, OverflowError) as e:
        return type(e).__name__


texts = ["", "a", "ab", "hello, world", "x" * 39, "y" * 40 + "z", "héllo", "日本語", "a\x00b\x7f"]
for t in texts:
    n = len(t)
    got = [t[i] for i in range(-n, n)]
    print(repr(t), got == [t[i % n] for i in range(-n, n)] if n else got,
          attempt(lambda: t[n]), attempt(lambda: t[-n - 1]))
    print(" ", "".join(t[i] for i in range(n)) == t, [hash(t[i]) == hash(t[i:i + 1]) for i in range(min(n, 3))])

s = "abc"
print(s[True], s[False], attempt(lambda: s[2 ** 40]), attempt(lambda: s[-2 ** 40]), attempt(lambda: s[1.0]))
print(attempt(lambda: s["0"]), attempt(lambda: s[None]), s[0] is s[0], s[-1] == "c", type(s[1]).__name__)

counts = {}
word = "banana"
for i in range(len(word)):
    counts[word[i]] = counts.get(word[i], 0) + 1
print(sorted(counts.items()))

cases = [
    ("a&b<c>&", "&", "&amp;", None), ("a&b<c>&", "&", "+", 1), ("a&b<c>&", "&", "+", 0),
    ("a&b<c>&", "&", "+", -1), ("no match", "&", "+", None), ("aaa", "a", "", None),
    ("aaaa", "aa", "b", None), ("x" * 50, "x", "yz", 3), ("héllo", "é", "e", None),
    ("héllé", "é", "e", 1), ("hello", "l", "ł", None), ("日本語", "本", "--", None),
    ("ab", "ab", "é", None), ("ab", "", "-", None), ("", "", "x", None), ("abc", "abcd", "x", None),
    # one-byte old: short and long texts, matches at both ends, results of
    # no byte or one, a count stopping inside a long run
    ("aXa", "a", "", None), ("a" * 40, "a", "", None), ("a" * 40 + "é", "a", "", None),
    ("q" * 16 + "a" + "q", "a", "é", None), ("ab" * 20, "b", "", 7), ("b" * 17 + "a", "a", "", 2),
    ("a" + "z" * 30 + "a", "a", "<>", -1), ("é-é-é", "-", "", None), ("\x00a\x00", "\x00", "", 1),
]
for text, old, new, count in cases:
    r = text.replace(old, new) if count is None else text.replace(old, new, count)
    print(repr(text), repr(old), repr(new), count, repr(r), len(r), r.isascii(),
          hash(r) == hash("".join(list(r))), {r: 1}.get("".join(list(r))), r[-1:], r.upper())

for text, chars in (("  ab  ", None), ("ab", None), ("xxaxx", "x"), ("héllo", "é"), ("é" * 45, "x"),
                    ("q" * 60, None), ("a", None), ("", None)):
    for name, f in (("strip", str.strip), ("lstrip", str.lstrip), ("rstrip", str.rstrip)):
        r = f(text, chars)
        print(name, repr(text)[:20], repr(r)[:20], len(r), r == text, hash(r) == hash(text[:]),
              (r + "!")[-3:], r.find("l"))


# == and != between strs made apart (slices, joins, concatenation), of
# every length around the inline size, and between strs and other values.
class Loose:
    def __eq__(self, other):
        return "eq with %r" % (other,)

    def __ne__(self, other):
        return "ne with %r" % (other,)


base = "abcdefghijklmnopqrstuvwxyz" * 2 + "é"
rows = []
for n in (0, 1, 2, 7, 8, 9, 38, 39, 40, 41, 53):
    a = base[:n]
    b = "".join(list(a))
    c = a[:-1] + "Z" if n else "Z"
    rows.append((n, a == b, a != b, a == c, a != c, b == a, c != a, a == a, a != a))
print(rows)
print("x" == 1, "x" != 1, "1" == 1, "x" == None, "x" != None, "" == (), "ab" == ["a", "b"])
print("x" == Loose(), "x" != Loose(), Loose() == "y", 1.5 == "1.5", "é" == "é"[:1], "é" != "e")
