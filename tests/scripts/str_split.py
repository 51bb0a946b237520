# str split, rsplit, splitlines, partition, rpartition, replace,
# removeprefix and removesuffix, over ASCII and non-ASCII text. Where this
# runtime differs from CPython on purpose, see str_split_own.py.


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
    ("split ws", lambda: "  a  b ".split()),
    ("split sep keeps empties", lambda: "a,b,,".split(",")),
    ("split empty text", lambda: "".split(",")),
    ("split empty text ws", lambda: "".split()),
    ("split all ws", lambda: " \t\n ".split()),
    ("split ws limit 1", lambda: "a b c".split(None, 1)),
    ("split ws limit keeps trailing", lambda: "a b c  ".split(None, 1)),
    ("split ws limit 0", lambda: "  a b  ".split(None, 0)),
    ("split ws limit -1", lambda: " a b ".split(None, -1)),
    ("rsplit only ws limit", lambda: "   ".rsplit(None, 1)),
    ("rsplit ws limit", lambda: "  a b c".rsplit(None, 1)),
    ("rsplit ws limit 0", lambda: "  a b  ".rsplit(None, 0)),
    ("rsplit ws limit 2", lambda: " a  b  c d ".rsplit(None, 2)),
    ("rsplit sep limit", lambda: "a,b,c".rsplit(",", 1)),
    ("split no limit", lambda: "aaa".split("aa")),
    ("rsplit overlap limit", lambda: "aaa".rsplit("aa", 1)),
    ("split limit 0", lambda: "a,b".split(",", 0)),
    ("split limit 1", lambda: "a,b,c".split(",", 1)),
    ("split keywords", lambda: "a b".split(sep=None, maxsplit=0)),
    ("split maxsplit keyword", lambda: "a,b,c".split(",", maxsplit=1)),
    ("rsplit sep keyword", lambda: "a-b-c".rsplit(sep="-", maxsplit=1)),
    ("split multi-char sep", lambda: "a<>b<><>c".split("<>")),
    ("split unicode ws", lambda: "a\u3000b\u00a0c\u2028d\x85e".split()),
    ("split non-ascii sep", lambda: "héllo wörld".split("ö")),
    ("split non-ascii limit", lambda: "é é é".split(" ", 1)),
    ("rsplit non-ascii ws", lambda: "über  alles  ja".rsplit(None, 1)),
    ("split empty sep", lambda: "a".split("")),
    ("rsplit empty sep", lambda: "a".rsplit("")),
    ("splitlines", lambda: "a\r\nb\rc\n".splitlines()),
    ("splitlines keepends", lambda: "a\r\nb\rc\n".splitlines(True)),
    ("splitlines keepends keyword", lambda: "a\n\nb".splitlines(keepends=True)),
    ("splitlines keepends int", lambda: "a\nb".splitlines(1)),
    ("splitlines empty", lambda: "".splitlines()),
    ("splitlines no end", lambda: "abc".splitlines()),
    ("splitlines blank lines", lambda: "\n\n".splitlines()),
    ("splitlines lone cr", lambda: "x\r".splitlines(True)),
    ("partition", lambda: "a=b=c".partition("=")),
    ("rpartition", lambda: "a=b=c".rpartition("=")),
    ("partition miss", lambda: "abc".partition("=")),
    ("rpartition miss", lambda: "abc".rpartition("=")),
    ("partition non-ascii", lambda: "clé→valeur".partition("→")),
    ("partition empty sep", lambda: "abc".partition("")),
    ("rpartition empty sep", lambda: "abc".rpartition("")),
    ("replace count", lambda: "aaa".replace("a", "b", 2)),
    ("replace count -1", lambda: "aaa".replace("a", "b", -1)),
    ("replace count 0", lambda: "aaa".replace("a", "b", 0)),
    ("replace empty old", lambda: "ab".replace("", "-")),
    ("replace empty old count", lambda: "ab".replace("", "-", 2)),
    ("replace empty old non-ascii", lambda: "éü".replace("", "|")),
    ("replace empty text", lambda: "".replace("", "x")),
    ("replace non-overlapping", lambda: "aaaa".replace("aa", "b")),
    ("replace grows", lambda: "a.b.c".replace(".", "---")),
    ("replace non-ascii", lambda: "naïve café".replace("é", "e").replace("ï", "i")),
    ("replace miss", lambda: "abc".replace("x", "y")),
    ("replace to empty", lambda: "banana".replace("an", "")),
    ("removeprefix", lambda: "abcdef".removeprefix("abc")),
    ("removeprefix longer", lambda: "abc".removeprefix("abcd")),
    ("removesuffix", lambda: "abcdef".removesuffix("def")),
    ("removesuffix empty", lambda: "abc".removesuffix("")),
    ("removeprefix non-ascii", lambda: "éléphant".removeprefix("él")),
]
for label, f in cases:
    show(label, f)

# split and join round trip over a text with non-ASCII words.
words = "le cœur a ses raisons que la raison ne connaît point".split()
print(len(words), words[1], words[-2], "_".join(words))

# The whitespace split of ASCII text with pieces ending at every offset of
# a word: each whitespace byte as the separator, runs of mixed ones, and
# pieces made of the bytes just outside the whitespace ranges.
word = "\x08\x0e\x1b\x21\x7f\x00" + "abcdefghijklmnopqrst"
pieces = [word[:k] for k in range(1, len(word) + 1)] + [word[k:] for k in range(len(word))]
for sep in (" ", "\t", "\n", "\x0b", "\x0c", "\r", " \t", "\r\n\x0b\x0c", " " * 9):
    text = sep + sep.join(pieces) + sep
    got = text.split()
    print(repr(sep), len(got), got == pieces, got[5:8], text.split(None) == got, text[1:-1].split() == got)
print(("x" * 17 + " ").split(), (" " * 17 + "y").split(), ("z" * 8).split(), ("w" * 8 + "\t").split())
