# re where ours differs from CPython's on purpose, run on Node's RegExp: the
# edge cases of the module's own rules, the refusals with their messages,
# and the Match and Pattern surface. own.out is written by hand.
import re


def show(label, fn):
    try:
        r = fn()
    except re.error as e:
        print(label, "-> error", repr(e.msg), "pattern", repr(e.pattern), "pos", e.pos)
        return
    except Exception as e:
        print(label, "->", type(e).__name__, e)
        return
    print(label, "=", repr(r))


def host_refusal(label, pattern):
    # The host's own text depends on its version: only that it refused.
    try:
        re.compile(pattern)
    except re.error as e:
        print(label, "-> error from the host, pattern", repr(e.pattern), "context suppressed",
              e.__suppress_context__)
        return
    print(label, "= compiled")


# Leading inline flags count in flags; scoped ones are left to the host.
show("(?i) flags", lambda: re.compile("(?i)ab").flags)
show("(?i) match", lambda: re.match("(?i)ab", "AB"))
show("(?i)(?m) flags", lambda: re.compile("(?i)(?m)^a").flags)
show("(?ims) flags", lambda: re.compile("(?ims)a").flags)
show("(?x) flags", lambda: re.compile("(?x) a b").flags)
show("(?a) flags", lambda: re.compile("(?a)\\w").flags)
show("(?L) flags", lambda: re.compile("(?L)a").flags)
show("flags argument", lambda: re.compile("a", re.I | re.M).flags)
show("source of (?i)", lambda: re.compile("(?i)ab")._source)

# Braces: quantifiers only where they read as one.
show("a{,2}", lambda: re.findall("a{,2}", "aaaaa"))
show("a{,2} source", lambda: re.compile("a{,2}")._source)
show("a{,} is literal", lambda: re.findall("a{,}", "a{,}aa"))
show("lone {", lambda: re.search("{", "x{y"))
show("lone }", lambda: re.search("}", "x}y"))
show("a{1,x}", lambda: re.search("a{1,x}", "a{1,x}"))
show("brace sources", lambda: [re.compile(p)._source for p in ("{", "}", "]", "a{2}", "a{2,}", "a{2,3}", "x{")])

# Translation of anchors, dots and escapes.
for p, f in (("^a$", 0), ("^a$", re.M), ("\\Aa\\Z", 0), ("\\Aa\\Z", re.M), ("a.b", 0), ("a.b", re.S),
             ("\\a\\-\\#\\:", 0), ("[\\-a]", 0), ("[]]", 0), ("[^]]", 0), ("a # c\n b", re.X),
             ("(?P<n>a)(?P=n)", 0), ("a(?#note)b", 0), ("(?:a)(?=b)(?!c)(?<=d)(?<!e)", 0)):
    c = re.compile(p, f)
    print("translate", repr(p), f, "->", repr(c._source), repr(c._host_flags), c.groups, c.groupindex)

# search, match and fullmatch.
show("match b on ab", lambda: re.match("b", "ab"))
show("search b on ab", lambda: re.search("b", "ab"))
show("fullmatch a on ab", lambda: re.fullmatch("a", "ab"))
show("fullmatch a|ab on ab", lambda: re.fullmatch("a|ab", "ab"))
show("match with pos", lambda: re.compile("b").match("ab", 1))
show("fullmatch with endpos", lambda: re.compile("a").fullmatch("ab", 0, 1))
show("search pos past the end", lambda: re.compile("").search("ab", 5))
show("search negative pos", lambda: re.compile("a").search("ab", -3))
show("search endpos", lambda: re.compile("b").search("abab", 0, 1))
show("match endpos cut", lambda: (lambda m: (m.string, m.pos, m.endpos))(re.compile("a").match("abc", 0, 2)))

# Code points, not UTF-16 units.
show("span after U+1F600", lambda: re.search("b", "\U0001F600\U0001F601ab").span())
show("spans of astral groups", lambda: re.search("(.)(b)", "\U0001F600\U0001F601b").span(1))
show("finditer astral", lambda: [m.span() for m in re.finditer("\U0001F600|x", "x\U0001F600\u00e9\U0001F600x")])
show("search from 2 astral", lambda: re.compile(".").search("\U0001F600\U0001F601\U0001F602", 2))
show("empty matches astral", lambda: [m.span() for m in re.finditer("", "\U0001F600a")])

# The empty-match rule: after an empty match the search goes on one code
# point further.
show("findall a* on ab", lambda: re.findall("a*", "ab"))
show("findall |a on a", lambda: re.findall("|a", "a"))
show("sub b*|a", lambda: re.sub("b*|a", "-", "ab"))
show("split x*", lambda: re.split("x*", "axbc"))

# Groups: lastindex is the highest group that took part.
show("lastindex nested", lambda: re.search("((a)(b))", "ab").lastindex)
show("lastindex none", lambda: re.search("(a)?b", "b").lastindex)
show("lastgroup", lambda: re.search("(?P<x>a)(?P<y>b)?", "a").lastgroup)
show("lastgroup unnamed", lambda: re.search("(?P<x>a)(b)", "ab").lastgroup)
show("(?<name>) is a named group", lambda: re.search("(?<tag>\\w+)=(\\d+)", "k=12").groupdict())
show("variable lookbehind", lambda: re.search("(?<=a+)b", "aaab").span())
show("(a*)*b on b", lambda: re.search("(a*)*b", "b").groups())

# Classes are the host's: \d and \w are ASCII.
show("\\d on Arabic-Indic digits", lambda: re.findall("\\d", "1\u0663"))
show("\\w on e acute", lambda: re.findall("\\w+", "caf\u00e9"))

# Match surface.
m = re.search("(?P<a>\\w)(?P<b>\\d)?(x)?", "!k7z")
show("group()", lambda: m.group())
show("group(0, 1, 'b')", lambda: m.group(0, 1, "b"))
show("m['a']", lambda: m["a"])
show("m[2]", lambda: m[2])
show("group(4)", lambda: m.group(4))
show("group('zz')", lambda: m.group("zz"))
show("group(-1)", lambda: m.group(-1))
show("group(1.0)", lambda: m.group(1.0))
show("groups default", lambda: m.groups("-"))
show("groupdict", lambda: m.groupdict())
show("start/end/span", lambda: (m.start("b"), m.end(2), m.span(3), m.span()))
show("expand", lambda: m.expand("\\g<b>\\1-\\g<0>\\n\\3."))
show("bool", lambda: bool(re.match("", "")))
show("repr", lambda: repr(m))
show("re and string", lambda: (m.re is re.compile("(?P<a>\\w)(?P<b>\\d)?(x)?"), m.string, m.pos, m.endpos))
show("template \\0", lambda: re.sub("(b)", "<\\0>", "abc"))
show("template \\10 on one group", lambda: re.sub("(b)", "\\10", "abc"))

# Refusals of the pattern, with the module's texts.
show("trailing backslash", lambda: re.compile("ab\\"))
show("\\N", lambda: re.compile("a\\N{EM DASH}"))
show("conditional", lambda: re.compile("(a)?(?(1)b|c)"))
host_refusal("unbalanced", "a)")
host_refusal("bad quantifier", "*a")
host_refusal("scoped flags", "(?i:a)b")
host_refusal("global flags later", "a(?i)b")
host_refusal("bad escape \\U", "\\U0001F600")

# Refusals of the template.
show("template group 2", lambda: re.sub("(a)", "\\2", "a"))
show("template \\g<3>", lambda: re.sub("(a)", "\\g<3>", "a"))
show("template \\g", lambda: re.sub("a", "\\g", "a"))
show("template \\gx", lambda: re.sub("a", "\\gx", "a"))
show("template unknown name", lambda: re.sub("(?P<n>a)", "\\g<m>", "a"))
show("template unterminated", lambda: re.sub("(?P<n>a)", "\\g<n", "a"))
show("template bad escape", lambda: re.sub("a", "\\q", "a"))
show("template trailing backslash", lambda: re.sub("a", "x\\", "a"))
show("template escapes", lambda: re.sub("a", "\\n\\t\\r\\\\\\a\\f\\v\\b\\%\\&", "a"))
show("template by name", lambda: re.sub("(?P<n>a)", "[\\g<n>]", "aba"))
show("template callable", lambda: re.subn("\\d", lambda m: str(int(m.group()) * 2), "a1b2c3", 2))

# compile, the cache and the rest.
p = re.compile("x+")
show("compile a Pattern", lambda: re.compile(p) is p)
show("compile a Pattern with flags", lambda: re.compile(p, re.I))
show("compile bytes", lambda: re.compile(b"x"))
show("compile None", lambda: re.compile(None))
show("search in bytes", lambda: p.search(b"x"))
show("Pattern repr", lambda: repr(re.compile("a'b", re.I)))
show("scanner", lambda: p.scanner("x"))
show("cached", lambda: re.compile("x+") is p)
re.purge()
show("purged", lambda: re.compile("x+") is p)
re.purge()
first = re.compile("p0")
for k in range(1, 256):
    re.compile("p%d" % k)
show("256 patterns kept", lambda: (len(re._cache), re.compile("p0") is first))
re.compile("p256")
show("257th empties the cache", lambda: (len(re._cache), re.compile("p0") is first))
show("escape", lambda: re.escape("a.b*c?d+e(f)[g]{h}|i^j$k\\l-m&n~o#p q\tr\ns\rt\vu\fv_w/x,y'z\u00e9"))
show("escape round trip", lambda: re.fullmatch(re.escape("a.b*(c)#d e"), "a.b*(c)#d e").span())
show("split maxsplit", lambda: re.split(",", "a,b,c,d", 2))
show("split groups", lambda: re.split("(,)|(;)", "a,b;c"))
show("flags", lambda: (re.NOFLAG, re.I, re.L, re.M, re.S, re.U, re.X, re.DEBUG, re.A, re.IGNORECASE,
                       re.LOCALE, re.MULTILINE, re.DOTALL, re.UNICODE, re.VERBOSE, re.ASCII))
show("error is PatternError", lambda: (re.error is re.PatternError, issubclass(re.error, Exception)))
show("error fields", lambda: (lambda e: (e.msg, e.pattern, e.pos, str(e)))(re.error("m", "p", 3)))
