# list(), sorted() and for loops over a str: the characters as
# single-character strs, in text order or by code point, on both sides of
# the short-text sort's bound, for every ASCII byte, non-ASCII text and str
# subclasses.
def reference_sorted(text):
    # By code point through a sort of ints, apart from the str paths.
    return [chr(o) for o in sorted([ord(ch) for ch in text])]


def lcg_text(n, seed, alphabet):
    out, x = [], seed
    for _ in range(n):
        x = (x * 1103515245 + 12345) % 2147483648
        out.append(alphabet[x % len(alphabet)])
    return "".join(out)


class Word(str):
    pass


every_ascii = "".join(chr(c) for c in range(127, -1, -1))
cases = {
    "empty": "",
    "one": "q",
    "word": "anagram",
    "bound 31": lcg_text(31, 1, "etaoin"),
    "bound 32": lcg_text(32, 2, "etaoin"),
    "bound 33": lcg_text(33, 3, "etaoin"),
    "long": lcg_text(2000, 4, "zyx \n\t~!A0"),
    "every ascii": every_ascii * 3,
    "controls": "\x7f\x00\x01" * 20,
    "non-ascii": "héllo wörld \u4e2d\U0001f600a",
    "subclass": Word("banana"),
}
for label, text in cases.items():
    want_list = [text[i] for i in range(len(text))]
    got_list = list(text)
    stepped = []
    for ch in text:
        stepped.append(ch)
    got_sorted = sorted(text)
    ok = (got_list == want_list and stepped == want_list and got_sorted == reference_sorted(text)
          and all(type(c) is str and len(c) == 1 for c in got_sorted)
          and sorted(text, reverse=True) == reference_sorted(text)[::-1])
    print(label, len(got_list), "ok" if ok else "MISMATCH %r %r" % (got_list[:40], got_sorted[:40]))

# Each call makes a new list of its own.
a = sorted("cab")
b = sorted("cab")
a.append("z")
print(a, b, a is b, list("ab") is list("ab"))
# Characters seen for the first time, while lists are made in a loop.
seen = []
for k in range(200):
    seen.append("".join(sorted(chr(k % 128) + chr((k * 7) % 128) + "m")))
print(len(seen), seen[0] == "\x00\x00m", seen[-1], sum(len(s) for s in seen))
print(sorted("ba", key=lambda c: -ord(c)), sorted("bca", reverse=False))

# A cursor stays finished past its end; one over non-ASCII text steps by
# characters, not bytes.
it = iter("a\u00e9\U0001f600\x03")
print([next(it) for _ in range(4)], next(it, "end"), next(it, "end"))
it = iter("")
print(next(it, "end"))
