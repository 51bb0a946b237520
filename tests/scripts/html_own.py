# expected: written by hand
# Where html and html.parser differ from CPython's on purpose: only fifteen
# names are known, a reference needs its ";", out-of-range numbers stay, and
# the parser keeps nothing back between feeds. Then a table of malformed and
# truncated markup, each of which must end with events.
import html
from html.parser import HTMLParser

for s in ["&amp x", "&Aacute;", "&#0;", "&#x110000;", "&#xD800;", "&#99999999999;",
          "&#1234567890;", "&#x;", "& #65;", "&#+65;", "&# 65;", "&#x_41;", "&#٣;"]:
    print(repr(s), repr(html.unescape(s)))


class Log(HTMLParser):
    def __init__(self, convert_charrefs=True):
        HTMLParser.__init__(self, convert_charrefs)
        self.events = []

    def handle_starttag(self, tag, attrs):
        self.events.append(("start", tag, attrs))

    def handle_endtag(self, tag):
        self.events.append(("end", tag))

    def handle_data(self, data):
        self.events.append(("data", data))

    def handle_comment(self, data):
        self.events.append(("comment", data))

    def handle_decl(self, decl):
        self.events.append(("decl", decl))

    def handle_pi(self, data):
        self.events.append(("pi", data))


def run(*pieces, convert=True):
    p = Log(convert)
    for piece in pieces:
        p.feed(piece)
    p.close()
    print(repr(pieces), p.events)


run("<P CLASS=Big ID='x'>Hi</P>")
run("<!-- never closed")
run("<scr", "ipt>x</script>")
run("<a href='x", "'>")
run("<script></script>")
run("<script><b>bold</b></SCRIPT >after")
run("<style>p > a { }")
run("a &amp; b", convert=False)
run("<a title=\"&lt;&#65;\">", convert=False)
run("<a title=\"&lt;&#65;\">")

MALFORMED = [
    "<",
    "<<",
    "a < b > c",
    "<>",
    "</>",
    "</",
    "<!",
    "<?",
    "<!--",
    "<!--->",
    "<a",
    "<a ",
    "<a b",
    "<a b=",
    "<a b='",
    "<a b=\"c",
    "<a / b>",
    "<a /",
    "<a ///>",
    "<a =x y>",
    "<a b = c d=e>",
    "<a b=c/>",
    "<br/>x",
    "<br />",
    "<a\tb\nc\rd>",
    "</a b c>",
    "</ A >",
    "<1a>",
    "<a:b-c_d>",
    "<script>",
    "<script",
    "<style><!-- </sty",
    "&<&>&",
    "<?php echo 1 ?>",
    "<!DOCTYPE",
    "<p>unclosed <b>tags <i>here",
]
for m in MALFORMED:
    run(m)

# The two modules as the registry builds them.
import sys
import html.parser
print(html.parser.__package__, repr(html.__package__), html.parser is sys.modules["html.parser"],
      html.parser.__doc__, hasattr(html, "__file__"), html.parser.unescape is html.unescape)
