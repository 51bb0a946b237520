# re: Python's regular-expression interface without an engine of its own.
# Each pattern is translated once into the dialect of the host's RegExp
# (reached through js) and every match runs there. The host counts in UTF-16
# code units; spans are turned back into code-point indexes here.

try:
    import js
except ImportError:
    raise ImportError("re runs on the browser's RegExp; there is no js module here") from None

__all__ = ["compile", "purge", "search", "match", "fullmatch", "findall", "finditer", "split",
           "sub", "subn", "escape", "error", "PatternError", "Pattern", "Match",
           "NOFLAG", "I", "IGNORECASE", "L", "LOCALE", "M", "MULTILINE", "S", "DOTALL",
           "U", "UNICODE", "X", "VERBOSE", "DEBUG", "A", "ASCII"]

NOFLAG = 0
I = IGNORECASE = 2
L = LOCALE = 4
M = MULTILINE = 8
S = DOTALL = 16
U = UNICODE = 32
X = VERBOSE = 64
DEBUG = 128
A = ASCII = 256

_INLINE = {"i": IGNORECASE, "m": MULTILINE, "s": DOTALL, "x": VERBOSE, "a": ASCII, "u": UNICODE,
           "L": LOCALE}
_KEEP_ESCAPED = "^$\\.*+?()[]{}|/"
_VERBOSE_SPACE = " \t\n\r\f\v"
_DIGITS = "0123456789"
_LETTERS = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
_ESCAPE_CHARS = "()[]{}?*+-|^$\\.&~# \t\n\r\v\f"
_TEMPLATE_ESCAPES = {"n": "\n", "t": "\t", "r": "\r", "\\": "\\", "a": "\x07", "f": "\f",
                     "v": "\v", "b": "\b"}
_MAX_CACHE = 256


class PatternError(Exception):
    def __init__(self, msg, pattern=None, pos=None):
        Exception.__init__(self, msg)
        self.msg = msg
        self.pattern = pattern
        self.pos = pos


error = PatternError


def _is_alnum(c):
    return c in _LETTERS or c in _DIGITS or (c > "\x7f" and c.isalnum())


def _quantifier_end(p, i):
    """The index after a {m}, {m,}, {m,n} or {,n} starting at p[i], else -1."""
    j = i + 1
    n = len(p)
    lo = j
    while j < n and p[j] in _DIGITS:
        j += 1
    has_lo = j > lo
    if j < n and p[j] == "}":
        return j + 1 if has_lo else -1
    if j >= n or p[j] != ",":
        return -1
    j += 1
    hi = j
    while j < n and p[j] in _DIGITS:
        j += 1
    has_hi = j > hi
    if j < n and p[j] == "}" and (has_lo or has_hi):
        return j + 1
    return -1


def _translate(pattern, flags):
    """(host source, flags with leading inline flags, group count, groupindex)."""
    n = len(pattern)
    i = 0
    # Leading inline flags such as (?i) apply to the whole pattern.
    while pattern.startswith("(?", i):
        j = i + 2
        add = 0
        while j < n and pattern[j] in _INLINE:
            add |= _INLINE[pattern[j]]
            j += 1
        if j == i + 2 or j >= n or pattern[j] != ")":
            break
        flags |= add
        i = j + 1
    verbose = flags & VERBOSE
    multiline = flags & MULTILINE
    dotall = flags & DOTALL
    out = []
    groups = 0
    groupindex = {}
    in_class = False
    while i < n:
        c = pattern[i]
        if c == "\\":
            if i + 1 >= n:
                raise error("bad escape (end of pattern)", pattern, i)
            d = pattern[i + 1]
            i += 2
            if d == "N":
                raise error("\\N{name} escapes are not supported by the browser's RegExp", pattern, i - 2)
            if not in_class and d == "A":
                out.append("(?<![\\s\\S])" if multiline else "^")
            elif not in_class and d == "Z":
                out.append("(?![\\s\\S])" if multiline else "$")
            elif d == "a":
                out.append("\\x07")
            elif _is_alnum(d) or d in _KEEP_ESCAPED or (in_class and d == "-"):
                out.append("\\" + d)
            else:
                out.append(d)
            continue
        if in_class:
            if c == "]":
                in_class = False
            out.append(c)
            i += 1
            continue
        if c == "[":
            in_class = True
            out.append("[")
            i += 1
            if i < n and pattern[i] == "^":
                out.append("^")
                i += 1
            if i < n and pattern[i] == "]":
                out.append("\\]")
                i += 1
            continue
        if verbose and c in _VERBOSE_SPACE:
            i += 1
            continue
        if verbose and c == "#":
            nl = pattern.find("\n", i)
            i = n if nl < 0 else nl + 1
            continue
        if c == "(":
            if pattern.startswith("(?P<", i):
                close = pattern.find(">", i + 4)
                if close >= 0:
                    groups += 1
                    groupindex[pattern[i + 4:close]] = groups
                    out.append("(?<" + pattern[i + 4:close] + ">")
                    i = close + 1
                    continue
            elif pattern.startswith("(?P=", i):
                close = pattern.find(")", i + 4)
                if close >= 0:
                    out.append("\\k<" + pattern[i + 4:close] + ">")
                    i = close + 1
                    continue
            elif pattern.startswith("(?#", i):
                close = pattern.find(")", i + 3)
                if close >= 0:
                    i = close + 1
                    continue
            elif pattern.startswith("(?(", i):
                raise error("conditional groups are not supported by the browser's RegExp", pattern, i)
            elif pattern.startswith("(?<", i) and not pattern.startswith("(?<=", i) \
                    and not pattern.startswith("(?<!", i):
                close = pattern.find(">", i + 3)
                groups += 1
                if close >= 0:
                    groupindex[pattern[i + 3:close]] = groups
            elif not pattern.startswith("(?", i):
                groups += 1
            out.append("(")
            i += 1
            continue
        if c == "$":
            # Python's "$" also matches before a final line feed, and under
            # MULTILINE only "\n" ends a line (the host also counts "\r").
            out.append("(?![^\\n])" if multiline else "(?=\\n?$)")
        elif c == "^" and multiline:
            out.append("(?<![^\\n])")
        elif c == "." and not dotall:
            out.append("[^\\n]")
        elif c == "{":
            end = _quantifier_end(pattern, i)
            if end < 0:
                out.append("\\{")
            else:
                q = pattern[i:end]
                out.append("{0" + q[1:] if q.startswith("{,") else q)
                i = end
                continue
        elif c == "}" or c == "]":
            out.append("\\" + c)
        else:
            out.append(c)
        i += 1
    return "".join(out), flags, groups, groupindex


def _host_flags(flags):
    f = "gdu"
    if flags & IGNORECASE:
        f += "i"
    if flags & MULTILINE:
        f += "m"
    if flags & DOTALL:
        f += "s"
    return f


def _new_regexp(source, host_flags, pattern):
    try:
        return js.RegExp.new(source, host_flags)
    except Exception as e:
        raise error(str(e), pattern) from None


class _Index:
    """Code-point and UTF-16 positions of one string."""

    def __init__(self, string):
        self.ascii = string.isascii()
        if self.ascii:
            return
        self.to16 = []
        self.from16 = {}
        unit = 0
        for k in range(len(string)):
            self.to16.append(unit)
            self.from16[unit] = k
            unit += 2 if string[k] > "\uffff" else 1
        self.to16.append(unit)
        self.from16[unit] = len(string)

    def units(self, i):
        if self.ascii:
            return i
        if i < len(self.to16):
            return self.to16[i]
        return self.to16[-1] + i - (len(self.to16) - 1)

    def point(self, u):
        if self.ascii:
            return u
        return self.from16[u]


def _bounds(string, pos, endpos):
    if not isinstance(string, str):
        raise TypeError("expected string, got '" + type(string).__name__ + "'")
    if endpos is not None and len(string) > endpos:
        string = string[:max(endpos, 0)]
    if pos < 0:
        pos = 0
    return string, pos


class Pattern:
    def __init__(self, pattern, flags):
        source, flags, groups, groupindex = _translate(pattern, flags)
        self.pattern = pattern
        self.flags = flags | UNICODE
        self.groups = groups
        self.groupindex = groupindex
        self._source = source
        self._host_flags = _host_flags(flags)
        self._regexp = _new_regexp(source, self._host_flags, pattern)
        self._full = None

    def __repr__(self):
        return "re.compile(%r)" % (self.pattern,)

    def _sticky_flags(self):
        return "y" + self._host_flags[1:]

    def _run(self, regexp, string, pos, index):
        regexp.lastIndex = index.units(pos)
        found = regexp.exec(string)
        if found is None:
            return None
        return Match(self, string, found, index)

    def search(self, string, pos=0, endpos=None):
        string, pos = _bounds(string, pos, endpos)
        return self._run(self._regexp, string, pos, _Index(string))

    def match(self, string, pos=0, endpos=None):
        string, pos = _bounds(string, pos, endpos)
        index = _Index(string)
        found = self._run(self._regexp, string, pos, index)
        if found is not None and found.start() == pos:
            return found
        sticky = _new_regexp(self._source, self._sticky_flags(), self.pattern)
        return self._run(sticky, string, pos, index)

    def fullmatch(self, string, pos=0, endpos=None):
        string, pos = _bounds(string, pos, endpos)
        if self._full is None:
            self._full = _new_regexp("(?:" + self._source + ")(?![\\s\\S])", self._sticky_flags(),
                                     self.pattern)
        return self._run(self._full, string, pos, _Index(string))

    def finditer(self, string, pos=0, endpos=None):
        string, pos = _bounds(string, pos, endpos)
        return self._iterate(string, pos)

    def _iterate(self, string, pos):
        index = _Index(string)
        n = len(string)
        while pos <= n:
            found = self._run(self._regexp, string, pos, index)
            if found is None:
                return
            yield found
            start, end = found.span()
            pos = end + 1 if end == start else end

    def findall(self, string, pos=0, endpos=None):
        out = []
        for m in self.finditer(string, pos, endpos):
            if self.groups == 0:
                out.append(m.group(0))
            elif self.groups == 1:
                g = m.group(1)
                out.append("" if g is None else g)
            else:
                out.append(tuple("" if g is None else g for g in m.groups()))
        return out

    def split(self, string, maxsplit=0):
        out = []
        last = 0
        splits = 0
        for m in self.finditer(string):
            if maxsplit and splits >= maxsplit:
                break
            out.append(string[last:m.start()])
            out.extend(m.groups())
            last = m.end()
            splits += 1
        out.append(string[last:])
        return out

    def subn(self, repl, string, count=0):
        if callable(repl):
            expand = repl
        else:
            parts = _parse_template(self, repl)
            expand = lambda m: _expand(parts, m)
        out = []
        last = 0
        done = 0
        for m in self.finditer(string):
            if count and done >= count:
                break
            out.append(string[last:m.start()])
            out.append(expand(m))
            last = m.end()
            done += 1
        out.append(string[last:])
        return "".join(out), done

    def sub(self, repl, string, count=0):
        return self.subn(repl, string, count)[0]

    def scanner(self, string, pos=0, endpos=None):
        raise NotImplementedError("Pattern.scanner")


def _parse_template(pattern, template):
    """The template as a list of texts and group numbers."""
    parts = []
    text = []
    i = 0
    n = len(template)
    while i < n:
        c = template[i]
        if c != "\\":
            text.append(c)
            i += 1
            continue
        if i + 1 >= n:
            raise error("bad escape (end of pattern)", template, i)
        d = template[i + 1]
        group = None
        if d in _DIGITS:
            j = i + 2
            if j < n and template[j] in _DIGITS:
                j += 1
            group = int(template[i + 1:j])
            if group > pattern.groups:
                raise error("invalid group reference %d" % group, template, i + 1)
            i = j
        elif d == "g":
            if i + 2 >= n or template[i + 2] != "<":
                raise error("missing <", template, i + 2)
            close = template.find(">", i + 3)
            if close < 0:
                raise error("missing >, unterminated name", template, i + 3)
            name = template[i + 3:close]
            if name and all(ch in _DIGITS for ch in name):
                group = int(name)
                if group > pattern.groups:
                    raise error("invalid group reference %d" % group, template, i + 3)
            elif name in pattern.groupindex:
                group = pattern.groupindex[name]
            else:
                raise error("unknown group name %r" % (name,), template, i + 3)
            i = close + 1
        elif d in _TEMPLATE_ESCAPES:
            text.append(_TEMPLATE_ESCAPES[d])
            i += 2
            continue
        elif d in _LETTERS:
            raise error("bad escape \\%s" % d, template, i)
        else:
            text.append(d)
            i += 2
            continue
        if text:
            parts.append("".join(text))
            text = []
        parts.append(group)
    if text:
        parts.append("".join(text))
    return parts


def _expand(parts, m):
    out = []
    for part in parts:
        if isinstance(part, str):
            out.append(part)
        else:
            g = m.group(part)
            if g is not None:
                out.append(g)
    return "".join(out)


class Match:
    def __init__(self, pattern, string, found, index):
        self.re = pattern
        self.string = string
        self.pos = 0
        self.endpos = len(string)
        texts = []
        spans = []
        indices = found.indices
        for g in range(pattern.groups + 1):
            pair = indices[g]
            if pair is None:
                texts.append(None)
                spans.append((-1, -1))
            else:
                texts.append(found[g])
                spans.append((index.point(int(pair[0])), index.point(int(pair[1]))))
        self._texts = texts
        self._spans = spans
        self.lastindex = None
        for g in range(pattern.groups, 0, -1):
            if texts[g] is not None:
                self.lastindex = g
                break
        self.lastgroup = None
        if self.lastindex is not None:
            for name, number in pattern.groupindex.items():
                if number == self.lastindex:
                    self.lastgroup = name

    def _number(self, g):
        if isinstance(g, int) and 0 <= g <= self.re.groups:
            return g
        if isinstance(g, str) and g in self.re.groupindex:
            return self.re.groupindex[g]
        raise IndexError("no such group")

    def group(self, *groups):
        if not groups:
            return self._texts[0]
        if len(groups) == 1:
            return self._texts[self._number(groups[0])]
        return tuple(self._texts[self._number(g)] for g in groups)

    def __getitem__(self, g):
        return self._texts[self._number(g)]

    def groups(self, default=None):
        return tuple(default if t is None else t for t in self._texts[1:])

    def groupdict(self, default=None):
        out = {}
        for name, number in self.re.groupindex.items():
            t = self._texts[number]
            out[name] = default if t is None else t
        return out

    def start(self, g=0):
        return self._spans[self._number(g)][0]

    def end(self, g=0):
        return self._spans[self._number(g)][1]

    def span(self, g=0):
        return self._spans[self._number(g)]

    def expand(self, template):
        return _expand(_parse_template(self.re, template), self)

    def __bool__(self):
        return True

    def __repr__(self):
        return "<re.Match object; span=%r, match=%r>" % (self._spans[0], self._texts[0])


_cache = {}


def compile(pattern, flags=0):
    if isinstance(pattern, Pattern):
        if flags:
            raise ValueError("cannot process flags argument with a compiled pattern")
        return pattern
    if not isinstance(pattern, str):
        raise TypeError("first argument must be string or compiled pattern")
    key = (pattern, flags)
    found = _cache.get(key)
    if found is not None:
        return found
    made = Pattern(pattern, flags)
    if len(_cache) >= _MAX_CACHE:
        _cache.clear()
    _cache[key] = made
    return made


def purge():
    _cache.clear()


def search(pattern, string, flags=0):
    return compile(pattern, flags).search(string)


def match(pattern, string, flags=0):
    return compile(pattern, flags).match(string)


def fullmatch(pattern, string, flags=0):
    return compile(pattern, flags).fullmatch(string)


def findall(pattern, string, flags=0):
    return compile(pattern, flags).findall(string)


def finditer(pattern, string, flags=0):
    return compile(pattern, flags).finditer(string)


def split(pattern, string, maxsplit=0, flags=0):
    return compile(pattern, flags).split(string, maxsplit)


def sub(pattern, repl, string, count=0, flags=0):
    return compile(pattern, flags).sub(repl, string, count)


def subn(pattern, repl, string, count=0, flags=0):
    return compile(pattern, flags).subn(repl, string, count)


def escape(pattern):
    out = []
    for c in pattern:
        if c in _ESCAPE_CHARS:
            out.append("\\")
        out.append(c)
    return "".join(out)
