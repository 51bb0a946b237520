# repr() of strs (quotes, escapes, runs of plain bytes between them) and
# widths of str fields counted in characters, not bytes, for ASCII and
# non-ASCII text, short and long enough to live outside the str's slot.
TEXTS = [
    "",
    "plain",
    "it's",
    'say "hi"',
    "both ' and \"",
    "tab\there\nnew\rret\\back",
    "\x00\x01\x1f\x7f end",
    "é",
    "naïve café — 日本語 😀",
    "quote at end'",
    "'",
    "\\",
    "mixed 'quote' and \\ and \t in a text long enough to be buffered, with ü",
    "ünïcödé " * 12,
    "x" * 45 + "'" + "y" * 5,
]

for t in TEXTS:
    r = repr(t)
    print(r, len(r), f"{t!r}" == r, "%r" % (t,) == r)

for t in ["abc", "é", "naïve", "日本語テキスト", "😀x", "ünïcödé " * 6]:
    for spec in ["", "10", "<12", ">12", "^13", "*^11", "é>9", "😀<8", ".3", ">10.4", "^5.0", "60", "->70"]:
        out = format(t, spec)
        print(repr(spec), repr(out), len(out))
    print("%8s|%-8s|%.2s|%*s" % (t, t, t, 9, t))
