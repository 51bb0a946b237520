"""JSON text for the package itself: the standard json module when the
runtime has one, else this small encoder and decoder of the same output
(compact separators are chosen by the caller)."""

try:
    import json as _std
except ImportError:
    _std = None

_ESCAPES = {'"': '\\"', "\\": "\\\\", "\n": "\\n", "\r": "\\r", "\t": "\\t", "\b": "\\b", "\f": "\\f"}


def _quote(text):
    # Most texts need no escape: the whole check then runs in native loops.
    if not text:
        return '""'
    if min(text) >= " " and max(text) <= "~" and '"' not in text and "\\" not in text:
        return '"' + text + '"'
    out = []
    for ch in text:
        e = _ESCAPES.get(ch)
        if e is not None:
            out.append(e)
        elif ord(ch) < 0x20 or ord(ch) > 0x7E:
            n = ord(ch)
            if n > 0xFFFF:
                n -= 0x10000
                out.append("\\u%04x\\u%04x" % (0xD800 + (n >> 10), 0xDC00 + (n & 0x3FF)))
            else:
                out.append("\\u%04x" % n)
        else:
            out.append(ch)
    return '"' + "".join(out) + '"'


def _encode(value, item_sep, key_sep):
    # Exact types first (the common case), subclasses after.
    t = type(value)
    if t is str:
        return _quote(value)
    if t is dict:
        parts = []
        for k, v in value.items():
            if type(k) is not str and not isinstance(k, str):
                raise TypeError("keys must be str, not " + type(k).__name__)
            parts.append(_quote(k) + key_sep + _encode(v, item_sep, key_sep))
        return "{" + item_sep.join(parts) + "}"
    if t is list or t is tuple:
        return "[" + item_sep.join([_encode(v, item_sep, key_sep) for v in value]) + "]"
    if value is None:
        return "null"
    if value is True:
        return "true"
    if value is False:
        return "false"
    if t is int:
        return str(value)
    if t is float:
        if value != value or value in (float("inf"), float("-inf")):
            raise ValueError("Out of range float values are not JSON compliant")
        return repr(value)
    if isinstance(value, str):
        return _quote(str(value))
    if isinstance(value, int):
        return str(int(value))
    if isinstance(value, float):
        return _encode(float(value), item_sep, key_sep)
    if isinstance(value, (list, tuple)):
        return _encode(list(value), item_sep, key_sep)
    if isinstance(value, dict):
        return _encode(dict(value), item_sep, key_sep)
    raise TypeError("Object of type " + t.__name__ + " is not JSON serializable")


def dumps(value, separators=(", ", ": ")):
    if _std is not None:
        return _std.dumps(value, separators=separators)
    return _encode(value, separators[0], separators[1])


class _Reader:
    def __init__(self, text):
        self.text = text
        self.pos = 0

    def fail(self, what):
        raise ValueError(what + " at position " + str(self.pos))

    def skip(self):
        t = self.text
        while self.pos < len(t) and t[self.pos] in " \t\r\n":
            self.pos += 1

    def value(self):
        self.skip()
        t = self.text
        if self.pos >= len(t):
            self.fail("Expecting value")
        ch = t[self.pos]
        if ch == "{":
            self.pos += 1
            out = {}
            self.skip()
            if t.startswith("}", self.pos):
                self.pos += 1
                return out
            while True:
                self.skip()
                if not t.startswith('"', self.pos):
                    self.fail("Expecting property name enclosed in double quotes")
                key = self.string()
                self.skip()
                if not t.startswith(":", self.pos):
                    self.fail("Expecting ':' delimiter")
                self.pos += 1
                out[key] = self.value()
                self.skip()
                if t.startswith(",", self.pos):
                    self.pos += 1
                elif t.startswith("}", self.pos):
                    self.pos += 1
                    return out
                else:
                    self.fail("Expecting ',' delimiter")
        if ch == "[":
            self.pos += 1
            out = []
            self.skip()
            if t.startswith("]", self.pos):
                self.pos += 1
                return out
            while True:
                out.append(self.value())
                self.skip()
                if t.startswith(",", self.pos):
                    self.pos += 1
                elif t.startswith("]", self.pos):
                    self.pos += 1
                    return out
                else:
                    self.fail("Expecting ',' delimiter")
        if ch == '"':
            return self.string()
        for word, v in (("null", None), ("true", True), ("false", False)):
            if t.startswith(word, self.pos):
                self.pos += len(word)
                return v
        return self.number()

    def number(self):
        t = self.text
        start = self.pos
        while self.pos < len(t) and t[self.pos] in "+-0123456789.eE":
            self.pos += 1
        piece = t[start:self.pos]
        if not piece:
            self.fail("Expecting value")
        if "." in piece or "e" in piece or "E" in piece:
            return float(piece)
        return int(piece)

    def string(self):
        t = self.text
        self.pos += 1
        out = []
        while True:
            end = self.pos
            while end < len(t) and t[end] != '"' and t[end] != "\\":
                end += 1
            out.append(t[self.pos:end])
            if end >= len(t):
                self.pos = end
                self.fail("Unterminated string")
            self.pos = end + 1
            if t[end] == '"':
                return "".join(out)
            esc = t[self.pos:self.pos + 1]
            self.pos += 1
            if esc == "u":
                n = int(t[self.pos:self.pos + 4], 16)
                self.pos += 4
                if 0xD800 <= n < 0xDC00 and t.startswith("\\u", self.pos):
                    low = int(t[self.pos + 2:self.pos + 6], 16)
                    self.pos += 6
                    n = 0x10000 + ((n - 0xD800) << 10) + (low - 0xDC00)
                out.append(chr(n))
            else:
                mapped = {"n": "\n", "r": "\r", "t": "\t", "b": "\b", "f": "\f", "/": "/", "\\": "\\", '"': '"'}
                if esc not in mapped:
                    self.fail("Invalid \\escape")
                out.append(mapped[esc])


def loads(text):
    if isinstance(text, (bytes, bytearray)):
        text = bytes(text).decode("utf-8")
    if _std is not None:
        return _std.loads(text)
    r = _Reader(text)
    v = r.value()
    r.skip()
    if r.pos != len(text):
        r.fail("Extra data")
    return v
