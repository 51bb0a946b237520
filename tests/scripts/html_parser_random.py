# expected: written by hand
# html.parser on random bytes (as Latin-1 text) and on random markup-like
# text: every run must end with events, never hang or raise. The argument
# sets the size in bytes (the suite uses a small one; run by hand with
# 4000000 for the long run).
import sys
from html.parser import HTMLParser

SIZE = int(sys.argv[1]) if len(sys.argv) > 1 else 4000
MARKUP = "<<<>>>//!!--??==\"\"''&&;;##xXaAscriptstyle \t\n\r"


class Counter(HTMLParser):
    def __init__(self, convert_charrefs):
        HTMLParser.__init__(self, convert_charrefs)
        self.events = 0
        self.data_len = 0

    def handle_starttag(self, tag, attrs):
        self.events += 1

    def handle_endtag(self, tag):
        self.events += 1

    def handle_data(self, data):
        self.events += 1
        self.data_len += len(data)

    def handle_comment(self, data):
        self.events += 1

    def handle_decl(self, decl):
        self.events += 1

    def handle_pi(self, data):
        self.events += 1


state = 20261215


def next_byte():
    global state
    state = (state * 1103515245 + 12345) & 0x7FFFFFFF
    return (state >> 16) & 0xFF


def random_text(size, markup):
    out = []
    for _ in range(size):
        b = next_byte()
        if markup and b < 200:
            out.append(MARKUP[b % len(MARKUP)])
        else:
            out.append(chr(b))
    return "".join(out)


for markup in (False, True):
    text = random_text(SIZE, markup)
    for convert in (True, False):
        # Fed whole, then again in uneven pieces.
        whole = Counter(convert)
        whole.feed(text)
        whole.close()
        pieces = Counter(convert)
        i = 0
        step = 1
        while i < len(text):
            pieces.feed(text[i:i + step])
            i += step
            step = step * 7 % 4093 + 1
        pieces.close()
        ok = whole.events > 0 and pieces.events > 0 and whole.rawdata == "" and pieces.rawdata == ""
        if not convert:
            ok = ok and whole.data_len <= len(text)
        print("markup" if markup else "bytes", "convert" if convert else "raw", "ok" if ok else "FAILED")
