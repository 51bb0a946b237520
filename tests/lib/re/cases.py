# The differential table of re: each pattern with its flags and inputs, run
# through search, match, fullmatch, finditer, findall, split and sub. The
# driver runs it under CPython's re and under ours (translations run in
# Node's RegExp) and compares every line. Where ours differs on purpose
# (empty-match advance, lastindex of nested groups, ASCII classes, a pos
# past the end) the case is in own.py instead.
import re

CASES = [
    # literals and classes
    ("abc", 0, ["abc", "xxabcxx", "ab", ""]),
    ("[abc]+", 0, ["xxbcaxx", "zzz", "a-b"]),
    ("[^abc]+", 0, ["abcdefabc", "abc"]),
    ("[a-z0-9_]+", 0, ["Hello_World42!", "__"]),
    ("[]a]+", 0, ["]]a]b", "b"]),
    ("[^]a]+", 0, ["]]xyz]a", "]"]),
    ("[\\]\\-\\\\]+", 0, ["a]-\\b", "x"]),
    ("[-a]+|[a-]+", 0, ["--a-b", "b"]),
    ("[.*+?]+", 0, ["a.*+?b", "ab"]),
    ("[\\d\\s]+", 0, ["ab 12 \t3cd", "xy"]),
    ("\\d+", 0, ["abc123def45", "none"]),
    ("\\D+", 0, ["12ab34", "99"]),
    ("\\w+", 0, ["hello, world_1!", "..."]),
    ("\\W+", 0, ["ab, cd!", "abc"]),
    ("\\s+", 0, ["a b\t\tc\n\nd", "abc"]),
    ("\\S+", 0, ["  ab  cd ", "   "]),
    (".", 0, ["a", "\n", "\r", ""]),
    (".+", 0, ["ab\ncd", "line\r\nnext"]),
    (".+", re.S, ["ab\ncd", "x\r\ny"]),
    ("a.c", 0, ["abc a\nc a\rc", "ac"]),
    # anchors
    ("^ab", 0, ["abab", "xab", "ab\nab"]),
    ("ab$", 0, ["abab", "ab\n", "ab\nab", "ab\n\n"]),
    ("^ab$", re.M, ["ab\nab\nxab", "ab\r\nab"]),
    ("^", re.M, ["a\nb\n", ""]),
    ("$", 0, ["a\nb\n", "ab", ""]),
    ("$", re.M, ["a\nb\n", "a\r\nb"]),
    ("\\Aab", 0, ["abab", "xab"]),
    ("\\Aab", re.M, ["ab\nab", "x\nab"]),
    ("ab\\Z", 0, ["abab", "ab\n"]),
    ("ab\\Z", re.M, ["ab\nab", "ab\n"]),
    ("\\bword\\b", 0, ["a word here", "swordfish", "word"]),
    ("\\Bor\\B", 0, ["word or sword", "or"]),
    # groups
    ("(a)(b)?(c)", 0, ["abc", "ac", "xacx"]),
    ("(a|b)+", 0, ["abba", "cab"]),
    ("(?:ab)+(c)", 0, ["ababc", "abc", "c"]),
    ("(\\w+)@(\\w+)\\.com", 0, ["mail bob@example.com now", "none@x"]),
    ("(a)|(b)", 0, ["b", "a", "c"]),
    ("(x)?y", 0, ["y", "xy"]),
    ("(a)\\1", 0, ["aa", "ab", "xaax"]),
    ("(\\w)(\\w)\\2\\1", 0, ["abba", "abab", "xyyx"]),
    # named groups
    ("(?P<first>\\w+) (?P<last>\\w+)", 0, ["Jane Doe", "Solo"]),
    ("(?P<q>['\"]).*?(?P=q)", 0, ["say 'hi' or \"yo\"", "'x\""]),
    ("(?P<a>x)|(?P<b>y)", 0, ["y", "x", "z"]),
    ("(?P<year>\\d{4})-(?P<month>\\d\\d)", 0, ["on 2024-05-01", "24-05"]),
    # lookarounds
    ("foo(?=bar)", 0, ["foobar", "foobaz"]),
    ("foo(?!bar)", 0, ["foobar foobaz", "foo"]),
    ("(?<=\\$)\\d+", 0, ["cost: $42", "42"]),
    ("(?<!\\$)\\b\\d+", 0, ["$42 and 17", "$5"]),
    ("\\w+(?=,)", 0, ["a, bb, ccc"]),
    # flags
    ("hello", re.I, ["HeLLo world", "HELLO", "help"]),
    ("[a-z]+", re.I, ["ABC def", "123"]),
    ("^\\w+$", re.M | re.I, ["One\ntwo\nTHREE"]),
    ("a.b", re.S | re.I, ["A\nB", "a-b"]),
    ("a b c  # comment\n d", re.X, ["abcd", "a b c d"]),
    ("[ ]x # space in a class stays", re.X, [" x", "x"]),
    ("a\\ b", re.X, ["a b", "ab"]),
    ("a\\#b", re.X, ["a#b", "ab"]),
    # inline flags
    ("(?i)hello", 0, ["HELLO there", "hi"]),
    ("(?s).+", 0, ["a\nb"]),
    ("(?m)^x", 0, ["x\nx\nax"]),
    ("(?x) a b c", 0, ["abc", "a b c"]),
    ("(?i)(?m)^a", 0, ["b\nA\na"]),
    ("(?im)^a$", 0, ["b\nA\na"]),
    ("(?u)\\w+", 0, ["abc def"]),
    # escapes
    ("\\.\\*\\+\\?", 0, [".*+?", "abcd"]),
    ("\\(\\)\\[\\]\\{\\}", 0, ["()[]{}", "("]),
    ("a\\|b", 0, ["a|b", "a"]),
    ("\\^\\$", 0, ["^$", "x"]),
    ("\\t\\n", 0, ["a\t\nb", "\t"]),
    ("\\x41\\u00e9", 0, ["A\u00e9", "A"]),
    ("\\a", 0, ["\x07", "a"]),
    ("a\\-b\\,c\\:d\\<e\\>", 0, ["a-b,c:d<e>"]),
    ("\\/path\\/", 0, ["/path/x", "path"]),
    ("\\&\\~\\#\\ \\=\\!", 0, ["&~# =!"]),
    ("\\\\", 0, ["a\\b"]),
    ("\\f\\v\\r", 0, ["\f\v\r"]),
    (re.escape("1.5*[x]+(y)? {z} a-b|c^d$e\\f&g~h#i"), 0, ["1.5*[x]+(y)? {z} a-b|c^d$e\\f&g~h#i"]),
    # quantifiers
    ("a{2}", 0, ["aaaaa", "a"]),
    ("a{2,}", 0, ["aaaaa", "a"]),
    ("a{1,3}", 0, ["aaaaa", ""]),
    ("a{,2}", 0, ["aaaaa", "b"]),
    ("a{2,3}?", 0, ["aaaa"]),
    ("a{", 0, ["a{", "a"]),
    ("a{x}", 0, ["a{x}"]),
    ("a{1", 0, ["a{1"]),
    ("{", 0, ["{a{"]),
    ("}", 0, ["a}b"]),
    ("]", 0, ["a]b"]),
    ("x*", 0, ["xxaxx", ""]),
    ("x+?", 0, ["xxx"]),
    ("x??y", 0, ["xy", "y"]),
    ("a*", 0, ["ab", "baaa"]),
    ("<.*?>", 0, ["<a><b>"]),
    ("<.*>", 0, ["<a><b>"]),
    ("(ab){2,}", 0, ["abababx"]),
    ("", 0, ["abc", ""]),
    # Unicode
    ("\u00e9+", 0, ["caf\u00e9\u00e9", "cafe"]),
    (".", 0, ["\U0001F600", "a\U0001F600b"]),
    ("\U0001F600+", 0, ["x\U0001F600\U0001F600y"]),
    ("b", 0, ["\U0001F600\U0001F601ab", "\U0001F600"]),
    ("(\\w)\\W(\\w)", 0, ["\U0001F600a \U0001F600b"]),
    ("[\u00e0-\u00ff]+", 0, ["na\u00efve caf\u00e9"]),
    ("[\U0001F600-\U0001F64F]", 0, ["hi \U0001F642!"]),
    ("\u4e2d\u6587", 0, ["\u8fd9\u662f\u4e2d\u6587"]),
    ("\u00c9T\u00c9", re.I, ["\u00e9t\u00e9"]),
    ("(.)(.)", 0, ["\U0001F600\U0001F601\U0001F602"]),
    ("x$", 0, ["\U0001F600x\n"]),
]


def groups_of(m):
    spans = [m.span(g) for g in range(m.re.groups + 1)]
    return "%r %r %r %r %r" % (m.group(0), spans, m.groups(), m.lastindex, m.lastgroup)


def show(label, fn):
    try:
        r = fn()
    except Exception as e:
        print("  %s -> %s" % (label, type(e).__name__))
        return
    if r is None:
        print("  %s = None" % label)
    elif isinstance(r, re.Match):
        print("  %s = %s" % (label, groups_of(r)))
    else:
        print("  %s = %r" % (label, r))


for pattern, flags, inputs in CASES:
    try:
        p = re.compile(pattern, flags)
    except re.error:
        print(repr(pattern), "error")
        continue
    print(repr(pattern), p.flags, p.groups, sorted(p.groupindex.items()))
    for s in inputs:
        print(" ", repr(s))
        show("search", lambda: p.search(s))
        show("match", lambda: p.match(s))
        show("fullmatch", lambda: p.fullmatch(s))
        if s:
            show("search from 1", lambda: p.search(s, 1))
            show("match at 1", lambda: p.match(s, 1))
        show("search to 2", lambda: p.search(s, 0, 2))
        show("finditer", lambda: [m.span() for m in p.finditer(s)])
        show("findall", lambda: p.findall(s))
        show("split", lambda: p.split(s))
        show("split 1", lambda: p.split(s, 1))
        show("sub", lambda: p.sub("<\\g<0>>", s))
        show("subn 2", lambda: p.subn(lambda m: "[" + m.group() + "]", s, 2))
        if p.groups:
            show("groupdict", lambda: p.search(s).groupdict("-"))
            show("sub 1", lambda: p.sub("\\1", s))
