# Strs cut out of other strs (slices, indexing, strip) carry their character
# count and ASCII flag from the source: each piece must behave as the same
# text made afresh: length, isascii, indexing, search, hashing, dict keys,
# and as the left side of further concatenation and slicing.
TEXTS = [
    "",
    "abc",
    "  alpha beta  ",
    "  älpha béta  ",
    "é",
    "日本語のテキスト",
    "mixed ascii then ü at the end",
    "  the quick brown fox jumps over the lazy dog " * 2,
    "  thé quick brøwn fox jumps över the lazy dög " * 2,
    "ascii prefix long enough to be buffered, then 😀 and 中文 after it",
    "😀" * 30 + "x" * 30,
    "日本語のテキスト" * 40 + "ascii tail",
    "é" * 700 + "x",
]


def fresh(t):
    # The same text by another path: decoded from bytes.
    return t.encode("utf-8").decode("utf-8")


def check(label, piece, want):
    same = fresh(want)
    ok = (piece == same and len(piece) == len(same) and piece.isascii() == same.isascii()
          and hash(piece) == hash(same) and {same: 1}.get(piece) == 1
          and list(piece) == list(same) and piece[::-1] == same[::-1]
          and (piece + "é")[len(piece):] == "é" and (piece + "z")[-1] == "z"
          and all(piece[i] == same[i] for i in range(-len(same), len(same)))
          and piece.find(same[-1:]) == same.find(same[-1:])
          and piece[1:-1] == same[1:-1] and piece.upper() == same.upper())
    if not ok:
        print("MISMATCH", label, repr(piece), repr(want))
    return ok


def main():
    count = 0
    for t in TEXTS:
        n = len(t)
        bounds = sorted({0, 1, 2, 3, n // 3, n // 2, n - 3, n - 2, n - 1, n, n + 5, -1, -4})
        for a in bounds:
            for b in bounds:
                count += check(("slice", t, a, b), t[a:b], t[a:b])
            count += check(("head", t, a), t[:a], t[:a])
            count += check(("tail", t, a), t[a:], t[a:])
        for i in range(n):
            c = t[i]
            count += check(("index", t, i), c, c)
            count += ord(c) == ord(fresh(c)) and len(c) == 1
        for chars in (None, " ", " a", "é ", "😀x"):
            for piece in (t.strip(chars), t.lstrip(chars), t.rstrip(chars)):
                count += check(("strip", t, chars), piece, piece)
    print(count)
    # The pieces of a long non-ASCII text, walked by index, keep their places.
    long = "".join(chr(0x41 + i % 26) if i % 7 else chr(0x3B1 + i % 20) for i in range(500))
    pieces = [long[k:k + 37] for k in range(0, 500, 37)]
    print("".join(pieces) == long, [len(p) for p in pieces][-2:], [p.isascii() for p in pieces].count(True))
    print(sum(ord(long[i]) for i in range(0, 500, 3)), long[123:130], long[-10:])


main()
