#!/usr/bin/python3
"""Writes the CPython-made expectations of the str and bytes method tests.

Run once with Debian's CPython 3.11 (Unicode 14) from this folder:

    /usr/bin/python3 gen_text_cases.py

It writes text_cases_cpython.txt (case tables, for the behaviours where our
runtime agrees with CPython) and unicode_cpython.txt (per-code-point
categories, properties and case mappings for the sweep). Inputs are chosen to
stay clear of the places where the runtime differs on purpose; those are
written by hand in the tests, each with its reason:
  - an empty substring searched from past the end (we clamp first),
  - rsplit without a limit (we cut left to right as split does),
  - split(None, k) of an all-whitespace text (we give ['']),
  - U+001C..U+001F (not whitespace here), line ends other than \\n and \\r,
  - \\r in expandtabs (it does not reset the column here),
  - title/capitalize/swapcase of titlecase letters and sigma,
  - non-ASCII digits and marks in the character tests,
  - str.encode/bytes.decode defaults.
"""

import os
import sys
import unicodedata

assert sys.version_info[:2] == (3, 11), "expectations come from CPython 3.11"
HERE = os.path.dirname(os.path.abspath(__file__))


def lit(s):
    """A text (as UTF-8) or bytes value: its bytes in hexadecimal, "-" when empty."""
    data = s.encode("utf-8") if isinstance(s, str) else bytes(s)
    return data.hex() or "-"


def opt_int(v):
    return "~" if v is None else "%d" % v


def opt_str(v):
    return "~" if v is None else lit(v)


def vec(items):
    return "[" + ",".join(lit(x) for x in items) + "]"


def b(v):
    return "1" if v else "0"


def empty_differs(sub, start, end, n):
    """An empty sub whose range CPython sees as reversed or past the end:
    CPython gives no match there, while the range is clamped first here."""
    if len(sub) != 0:
        return False
    def norm(v, absent):
        if v is None:
            return absent
        return max(0, v + n) if v < 0 else v
    s, e = norm(start, 0), norm(end, n)
    return s > n or min(e, n) < s


TEXTS = [
    "", "a", "abc", "abcabc", "aaaa", "héllo wörld", "ab€cd€ef", "日本語のテキスト",
    "a\U0001F600b\U0001F600c", "x,y,,z,", ",,", "a--b--c", "aXbXXc", "ΑΒΓ αβγ",
]
SUBS = ["", "a", "c", "bc", "l", "ö", "€c", "\U0001F600", ",", "--", "XX", "テ"]
BOUNDS = [None, 1, -2, -100, 5, 100]


def gen_find(rows):
    for t in TEXTS:
        for sub in SUBS:
            for start in BOUNDS:
                for end in [None, -1]:
                    if empty_differs(sub, start, end, len(t)):
                        continue
                    for backward in (False, True):
                        fn = t.rfind if backward else t.find
                        if end is None:
                            want = fn(sub) if start is None else fn(sub, start)
                        else:
                            want = fn(sub, start, end)
                        if start is None and end is not None:
                            continue
                        rows.append("{%s, %s, %s, %s, %s, %d}" % (
                            lit(t), lit(sub), opt_int(start), opt_int(end), b(backward), want))


def gen_count(rows):
    for t in TEXTS:
        for sub in SUBS:
            for start, end in [(None, None), (1, None), (-3, None), (0, 4), (2, -1), (5, 2)]:
                if empty_differs(sub, start, end, len(t)):
                    continue
                want = t.count(sub, *( [start] if end is None and start is not None else
                                       [start, end] if start is not None else []))
                rows.append("{%s, %s, %s, %s, %d}" % (lit(t), lit(sub), opt_int(start), opt_int(end), want))


def gen_affix(rows):
    for t in ["hello", "héllo", "日本語", "", "aaa"]:
        for affix in ["", "h", "he", "hé", "lo", "llo", "o", "日", "語", "aa", "hello!"]:
            for start, end in [(None, None), (1, None), (0, 5), (-3, None), (1, 3), (0, -1), (3, 1)]:
                if empty_differs(affix, start, end, len(t)):
                    continue
                for suffix in (False, True):
                    fn = t.endswith if suffix else t.startswith
                    args = [] if start is None else ([start] if end is None else [start, end])
                    rows.append("{%s, %s, %s, %s, %s, %s}" % (
                        lit(t), lit(affix), opt_int(start), opt_int(end), b(suffix), b(fn(affix, *args))))


WS_TEXTS = [
    "", " ", "   ", "a", " a ", "  a  b ", "a b c", "a b c  ", "  a b c", "a\tb\nc\rd\x0be\x0cf",
    "x\u3000y\u2028z\u00a0w", "\u2003lead", "trail\u2003", "一 二  三", "a\x85b",
]
SEP_TEXTS = ["", "a,b,c", "a,b,,", ",", ",,a,,", "a,,b", "aaa", "aaaa", "x€y€z", "€€", "abc"]
SEPS = [",", ",,", "a", "aa", "€", "z"]


def gen_split(rows):
    for t in WS_TEXTS:
        for k in [None, -1, 0, 1, 2, 5]:
            for reverse in (False, True):
                if k is not None and k >= 0 and not reverse and t and not t.split():
                    continue  # all whitespace with a limit: [''] here
                fn = t.rsplit if reverse else t.split
                want = fn() if k is None else fn(None, k)
                rows.append("{%s, ~, %s, %s, %s}" % (lit(t), opt_int(k), b(reverse), vec(want)))
    for t in SEP_TEXTS:
        for sep in SEPS:
            for k in [None, -1, 0, 1, 2, 10]:
                for reverse in (False, True):
                    unlimited = k is None or k < 0
                    if reverse and not unlimited:
                        want = t.rsplit(sep, k)
                    else:
                        # rsplit without a limit cuts left to right, as split
                        want = t.split(sep) if unlimited else t.split(sep, k)
                    rows.append("{%s, %s, %s, %s, %s}" % (lit(t), opt_str(sep), opt_int(k), b(reverse), vec(want)))


def gen_splitlines(rows):
    for t in ["", "a", "a\n", "a\r\nb\rc\n", "\n\n", "\r\r\n\n", "x\ny", "é\r\n日\r", "\r", "a\n\rb"]:
        for keep in (False, True):
            rows.append("{%s, %s, %s}" % (lit(t), b(keep), vec(t.splitlines(keep))))


def gen_partition(rows):
    for t in SEP_TEXTS + ["a=b=c", "日=本=語"]:
        for sep in SEPS + ["=", "b=c"]:
            for reverse in (False, True):
                p = t.rpartition(sep) if reverse else t.partition(sep)
                rows.append("{%s, %s, %s, %s, %s, %s}" % (lit(t), lit(sep), b(reverse), lit(p[0]), lit(p[1]), lit(p[2])))


def gen_replace(rows):
    for t in ["", "a", "aaa", "abcabc", "héllo", "日本日本", "ab"]:
        for old in ["", "a", "aa", "bc", "é", "日", "x"]:
            for new in ["", "-", "ü"]:
                for count in [None, -1, 0, 2]:
                    want = t.replace(old, new) if count is None else t.replace(old, new, count)
                    rows.append("{%s, %s, %s, %s, %s}" % (lit(t), lit(old), lit(new), opt_int(count), lit(want)))


def gen_strip(rows):
    texts = ["", "   ", " \t a b \n", "xxaxx", "abc", "\u3000x\u3000", "éaé", "日本語日", "a\u2028"]
    for t in texts:
        for chars in [None, "", "x", "xa", "é", "日", " "]:
            for left, right, fn in [(True, True, t.strip), (True, False, t.lstrip), (False, True, t.rstrip)]:
                rows.append("{%s, %s, %s, %s, %s}" % (lit(t), opt_str(chars), b(left), b(right), lit(fn(chars))))


def gen_pad(rows):
    for t in ["", "a", "ab", "abc", "é", "日本", "-42", "+7", "-", "4-2"]:
        for width in [-3, 1, 2, 3, 4, 5, 6, 7]:
            for fill in [" ", "*", "é", "日"]:
                rows.append("{c, %s, %d, %s, %s}" % (lit(t), width, lit(fill), lit(t.center(width, fill))))
                rows.append("{l, %s, %d, %s, %s}" % (lit(t), width, lit(fill), lit(t.ljust(width, fill))))
                rows.append("{r, %s, %d, %s, %s}" % (lit(t), width, lit(fill), lit(t.rjust(width, fill))))
            rows.append("{z, %s, %d, %s, %s}" % (lit(t), width, lit("0"), lit(t.zfill(width))))


def gen_tabs(rows):
    for t in ["", "a\tb", "\t", "ab\tc\td", "日\t本", "a\nb\tc", "abcdefgh\ti", "\t\t"]:
        for size in [None, 0, 1, 2, 4, 8]:
            want = t.expandtabs() if size is None else t.expandtabs(size)
            rows.append("{%s, %s, %s}" % (lit(t), opt_int(size), lit(want)))


CASE_TEXTS = [
    "", "hello", "Hello World", "hELLO wORLD", "they're bill's friends", "1st 2nd", "straße",
    "ÀÉÎõü", "ﬃ", "İstanbul", "ǈ", "ΑΒΓ αβγ", "ΟΔΟΣ", "οδος σ.", "日本語", "ŉ", "a_b-c d",
]


def gen_case(rows):
    for t in CASE_TEXTS:
        rows.append('{lower, %s, %s}' % (lit(t), lit(t.lower())))
        rows.append('{upper, %s, %s}' % (lit(t), lit(t.upper())))
        # CPython's title, capitalize and swapcase differ for titlecase
        # letters, sigma and words of non-cased letters: those are hand-written.
        if any(c.title() != c.upper() or c in "Σσς" for c in t) or "日" in t:
            continue
        rows.append('{title, %s, %s}' % (lit(t), lit(t.title())))
        rows.append('{capitalize, %s, %s}' % (lit(t), lit(t.capitalize())))
        rows.append('{swapcase, %s, %s}' % (lit(t), lit(t.swapcase())))


def gen_predicates(rows):
    texts = ["", "abc", "ABC", "Abc", "abc1", "ABC1", "123", "1x", "x1", "_x1", "é2", " ", " \t\n", "a b",
             "\u3000", "é", "ÉÈ", "ß", "!", "a!", "ĳ", "Ωmega", "x\u00a0"]
    for t in texts:
        for m in ["isalpha", "isalnum", "isdigit", "isspace", "isascii", "islower", "isupper", "isidentifier"]:
            rows.append('{%s, %s, %s}' % (m, lit(t), b(getattr(t, m)())))


def gen_codecs(enc_rows, dec_rows):
    texts = ["", "abc", "é", "aé€", "ÿ", "日本", "x\U0001F600y", "€uro"]
    for t in texts:
        for enc in ["utf-8", "ascii", "latin-1"]:
            for errors in ["strict", "replace", "ignore"]:
                try:
                    enc_rows.append("{%s, %s, %s, 1, %s}" % (lit(t), enc, errors, lit(t.encode(enc, errors))))
                except UnicodeEncodeError as e:
                    enc_rows.append("{%s, %s, %s, 0, %s}" % (lit(t), enc, errors, lit(str(e))))
    datas = [b"", b"abc", b"\xffabc", b"a\xc3\xa9", b"\xc3", b"\xe2\x82", b"\xe2\x82\xac", b"\xed\xa0\x80",
             b"\xf0\x9f\x98\x80", b"\xf0\x9f\x98", b"\xc0\xaf", b"\xe0\x80\x80", b"\xf4\x90\x80\x80", b"\x80\x80",
             b"\xf8\x88\x80\x80\x80", b"a\xe1\x80b", b"\xe1\x80\xe1\x80\x80"]
    for d in datas:
        for enc in ["utf-8", "ascii", "latin-1"]:
            for errors in ["strict", "replace", "ignore"]:
                try:
                    dec_rows.append("{%s, %s, %s, 1, %s}" % (lit(d), enc, errors, lit(d.decode(enc, errors))))
                except UnicodeDecodeError as e:
                    dec_rows.append("{%s, %s, %s, 0, %s}" % (lit(d), enc, errors, lit(str(e))))


BYTES = [b"", b"abc", b"abcabc", b"aaaa", b"  a  b ", b" a b c ", b"a,b,", b"\t ab \n", b"xxaxx", b"\xa0a\xa0",
         b"a\x00b", b"\xff\xfe"]


def gen_bytes(find_rows, affix_rows, split_rows, strip_rows, replace_rows, hex_rows):
    subs = [b"", b"a", b"c", b"bc", b"abc", b" ", b"\x00", b"\xff", b"zz"]
    for d in BYTES:
        for sub in subs:
            for start, end in [(None, None), (1, None), (-2, None), (0, 2), (2, 1), (-100, 100)]:
                if empty_differs(sub, start, end, len(d)):
                    continue
                args = [] if start is None else ([start] if end is None else [start, end])
                find_rows.append("{%s, %s, %s, %s, %d}" % (lit(d), lit(sub), opt_int(start), opt_int(end), d.find(sub, *args)))
                for suffix in (False, True):
                    fn = d.endswith if suffix else d.startswith
                    affix_rows.append("{%s, %s, %s, %s, %s, %s}" % (
                        lit(d), lit(sub), opt_int(start), opt_int(end), b(suffix), b(fn(sub, *args))))
        for sep in [None, b",", b"a", b"aa", b" ", b"\xff"]:
            for k in [None, -1, 0, 1, 2, 10]:
                want = d.split(sep) if k is None else d.split(sep, k)
                split_rows.append("{%s, %s, %s, %s}" % (
                    lit(d), opt_str(sep),
                    opt_int(k), vec(want)))
        for chars in [None, b"", b"x", b"ax", b"\xa0", b" "]:
            for left, right, fn in [(True, True, d.strip), (True, False, d.lstrip), (False, True, d.rstrip)]:
                strip_rows.append("{%s, %s, %s, %s, %s}" % (
                    lit(d), opt_str(chars),
                    b(left), b(right), lit(fn(chars))))
        for old in [b"", b"a", b"aa", b"bc", b"\xff"]:
            for new in [b"", b"XYZ"]:
                for count in [None, -1, 0, 2]:
                    want = d.replace(old, new) if count is None else d.replace(old, new, count)
                    replace_rows.append("{%s, %s, %s, %s, %s}" % (lit(d), lit(old), lit(new), opt_int(count), lit(want)))
        hex_rows.append("{%s, %s}" % (lit(d), lit(d.hex())))


def write_inc():
    tables = {name: [] for name in [
        "kGenFind", "kGenCount", "kGenAffix", "kGenSplit", "kGenSplitlines", "kGenPartition", "kGenReplace",
        "kGenStrip", "kGenPad", "kGenTabs", "kGenCase", "kGenPredicate", "kGenEncode", "kGenDecode",
        "kGenBytesFind", "kGenBytesAffix", "kGenBytesSplit", "kGenBytesStrip", "kGenBytesReplace", "kGenBytesHex"]}
    gen_find(tables["kGenFind"])
    gen_count(tables["kGenCount"])
    gen_affix(tables["kGenAffix"])
    gen_split(tables["kGenSplit"])
    gen_splitlines(tables["kGenSplitlines"])
    gen_partition(tables["kGenPartition"])
    gen_replace(tables["kGenReplace"])
    gen_strip(tables["kGenStrip"])
    gen_pad(tables["kGenPad"])
    gen_tabs(tables["kGenTabs"])
    gen_case(tables["kGenCase"])
    gen_predicates(tables["kGenPredicate"])
    gen_codecs(tables["kGenEncode"], tables["kGenDecode"])
    gen_bytes(tables["kGenBytesFind"], tables["kGenBytesAffix"], tables["kGenBytesSplit"], tables["kGenBytesStrip"],
              tables["kGenBytesReplace"], tables["kGenBytesHex"])
    with open(os.path.join(HERE, "text_cases_cpython.txt"), "w") as f:
        f.write("# Generated by gen_text_cases.py with CPython %s; do not edit.\n" % sys.version.split()[0])
        f.write("# table, then its fields; texts in hexadecimal UTF-8 (- when empty), ~ for None, [a,b] lists\n")
        for name, rows in tables.items():
            for r in rows:
                assert r[0] == "{" and r[-1] == "}", r
                f.write(name + "\t" + "\t".join(r[1:-1].split(", ")) + "\n")


def write_unicode():
    """Runs of code points with equal category and flags, then case mappings.

    Flags: L Lowercase, U Uppercase, S CPython whitespace, A a letter
    category (L*). Mappings are of one code point alone, as hex lists.
    """
    lines = ["# Generated by gen_text_cases.py: CPython %s, Unicode %s" % (sys.version.split()[0], unicodedata.unidata_version)]
    def key(cp):
        c = chr(cp)
        cat = unicodedata.category(c)
        flags = ("L" if c.islower() else "") + ("U" if c.isupper() else "") + ("S" if c.isspace() else "") + \
                ("A" if c.isalpha() else "")
        return cat, flags or "-"
    start = 0
    prev = key(0)
    for cp in range(1, 0x110001):
        k = key(cp) if cp < 0x110000 else None
        if k != prev:
            lines.append("C %x %x %s %s" % (start, cp - 1, prev[0], prev[1]))
            start, prev = cp, k
    for cp in range(0x110000):
        if 0xD800 <= cp <= 0xDFFF:
            continue
        c = chr(cp)
        if c.upper() != c:
            lines.append("U %x %s" % (cp, " ".join("%x" % ord(x) for x in c.upper())))
        if c.lower() != c:
            lines.append("L %x %s" % (cp, " ".join("%x" % ord(x) for x in c.lower())))
    with open(os.path.join(HERE, "unicode_cpython.txt"), "w") as f:
        f.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    write_inc()
    write_unicode()
