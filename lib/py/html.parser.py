# html.parser: a small event-driven HTMLParser. Each feed parses everything
# given so far and keeps nothing back, so a construct cut between two feeds
# is reported as two pieces. The scan only moves forward: every step consumes
# at least one character, whatever the input.

from html import unescape

__all__ = ["HTMLParser"]

_NAME_CHARS = frozenset("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-_:")
_SPACE = frozenset(" \t\n\r")
_ATTR_NAME_END = frozenset(" \t\n\r=>/")
_UNQUOTED_END = frozenset(" \t\n\r>")
_RAW_TEXT = ("script", "style")


class HTMLParser:
    def __init__(self, convert_charrefs=True):
        self.convert_charrefs = convert_charrefs
        self.rawdata = ""

    def reset(self):
        self.rawdata = ""

    def feed(self, data):
        self.rawdata = self.rawdata + data
        self._parse()

    def close(self):
        self._parse()

    def handle_starttag(self, tag, attrs):
        pass

    def handle_endtag(self, tag):
        pass

    def handle_startendtag(self, tag, attrs):
        self.handle_starttag(tag, attrs)
        self.handle_endtag(tag)

    def handle_data(self, data):
        pass

    def handle_comment(self, data):
        pass

    def handle_decl(self, decl):
        pass

    def handle_pi(self, data):
        pass

    def _text(self, text):
        if text:
            self.handle_data(unescape(text) if self.convert_charrefs else text)

    def _parse(self):
        text = self.rawdata
        self.rawdata = ""
        n = len(text)
        start = 0  # where the text not yet reported begins
        i = 0      # where the next "<" is sought
        while i < n:
            lt = text.find("<", i)
            if lt < 0:
                break
            if text.startswith("<!--", lt):
                self._text(text[start:lt])
                end = text.find("-->", lt + 4)
                if end < 0:
                    self.handle_comment(text[lt + 4:])
                    i = n
                else:
                    self.handle_comment(text[lt + 4:end])
                    i = end + 3
            elif text.startswith("<!", lt) or text.startswith("<?", lt):
                self._text(text[start:lt])
                end = text.find(">", lt + 2)
                if end < 0:
                    end = n
                if text[lt + 1] == "!":
                    self.handle_decl(text[lt + 2:end])
                else:
                    self.handle_pi(text[lt + 2:end])
                i = end + 1
            elif text.startswith("</", lt):
                self._text(text[start:lt])
                end = text.find(">", lt + 2)
                if end < 0:
                    end = n
                self.handle_endtag(text[lt + 2:end].strip().lower())
                i = end + 1
            else:
                j = lt + 1
                while j < n and text[j] in _NAME_CHARS:
                    j += 1
                if j == lt + 1:
                    # Not a tag: the "<" stays part of the text.
                    i = lt + 1
                    continue
                self._text(text[start:lt])
                i = self._start_tag(text, lt, j)
            start = i
        self._text(text[start:])

    def _start_tag(self, text, lt, j):
        """Reports the start tag whose name ends at j; gives where to go on."""
        n = len(text)
        tag = text[lt + 1:j].lower()
        attrs = []
        closed = False
        k = j
        while k < n:
            c = text[k]
            if c in _SPACE:
                k += 1
                continue
            if c == ">":
                k += 1
                break
            if c == "/" and text.startswith("/>", k):
                closed = True
                k += 2
                break
            s = k
            while k < n and text[k] not in _ATTR_NAME_END:
                k += 1
            name = text[s:k].lower()
            m = k
            while m < n and text[m] in _SPACE:
                m += 1
            value = None
            if m < n and text[m] == "=":
                m += 1
                while m < n and text[m] in _SPACE:
                    m += 1
                if m < n and (text[m] == '"' or text[m] == "'"):
                    e = text.find(text[m], m + 1)
                    if e < 0:
                        value = text[m + 1:]
                        k = n
                    else:
                        value = text[m + 1:e]
                        k = e + 1
                else:
                    v = m
                    while m < n and text[m] not in _UNQUOTED_END:
                        m += 1
                    value = text[v:m]
                    k = m
                if self.convert_charrefs:
                    value = unescape(value)
            elif k == s:
                # A "/" that does not close the tag: step over it.
                k += 1
            if name:
                attrs.append((name, value))
        if closed:
            self.handle_startendtag(tag, attrs)
            return k
        self.handle_starttag(tag, attrs)
        if tag in _RAW_TEXT:
            return self._raw_text(text, k, tag)
        return k

    def _raw_text(self, text, k, tag):
        """Reports the raw text of a script or style element as one piece."""
        n = len(text)
        size = len(tag)
        p = k
        while True:
            p = text.find("</", p)
            if p < 0:
                p = n
                break
            if text[p + 2:p + 2 + size].lower() == tag:
                break
            p += 2
        self.handle_data(text[k:p])
        return p
