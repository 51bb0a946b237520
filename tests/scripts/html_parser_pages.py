# HTMLParser event streams on a few whole pages, fed at once and then again
# in small pieces that never cut a tag, comment or reference.
from html.parser import HTMLParser

BLOG = """<!DOCTYPE html>
<html lang="en">
<head>
  <meta charset="utf-8">
  <meta name="viewport" content="width=device-width, initial-scale=1">
  <title>Notes &mdash; a small blog</title>
  <link rel="stylesheet" href="/static/site.css">
  <style>
    body { font-family: sans-serif; }
    a > b { color: #333; }
  </style>
</head>
<body class="home page">
  <!-- navigation -->
  <nav><ul><li><a href="/">Home</a></li><li><a href="/about?x=1&amp;y=2">About</a></li></ul></nav>
  <article id="post-12" data-tags='python,web'>
    <h1>Serving &lt;apps&gt; &amp; pages</h1>
    <p>It&apos;s 30&euro; &times; 2 &hellip; or &#8364;60 &ndash; &laquo;cheap&raquo;.</p>
    <p>Line one<br>Line two<br/>Line three</p>
    <img src="/img/a.png" alt="A &quot;quoted&quot; picture" width=640 height=480>
    <pre>  keep   spaces
  and lines  </pre>
  </article>
  <script src="/static/app.js" defer>/* loaded */</script>
  <script>
    if (a < b && b > c) { document.write("<p>hi</p>"); }
  </script>
</body>
</html>
"""

FORM = """<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE html PUBLIC "-//W3C//DTD XHTML 1.0 Strict//EN" "http://www.w3.org/TR/xhtml1/DTD/xhtml1-strict.dtd">
<HTML><BODY>
<FORM ACTION="/sign-in" METHOD=post>
  <LABEL FOR=user>User</LABEL> <INPUT TYPE=text NAME=user ID=user VALUE='' required>
  <INPUT TYPE="password" NAME="pw" autocomplete="current-password">
  <SELECT NAME="lang"><OPTION VALUE="en" SELECTED>English</OPTION><OPTION VALUE="fr">Fran\u00e7ais</OPTION></SELECT>
  <TEXTAREA NAME=note ROWS=3>Type &amp; send</TEXTAREA>
  <BUTTON TYPE=submit DISABLED>Go</BUTTON>
</FORM>
<TABLE BORDER=1><TR><TH>a</TH><TD>1 &lt; 2</TD></TR></TABLE>
<P>\u4e2d\u6587 and \U0001F600 text</P>
</BODY></HTML>
"""

WIKI = """<html><head><title>List of things</title></head><body>
<div id="content"><h2><span class="mw-headline" id="History">History</span></h2>
<p>The <b>thing</b> (<i>res</i>, &#x2014; from <a href="/wiki/Latin" title="Latin">Latin</a>) was<sup id="cite_ref-1" class="reference"><a href="#cite_note-1">[1]</a></sup> first described in 1901.</p>
<table class="wikitable sortable"><tr><th scope="col">Year</th><th scope="col">Count</th></tr>
<tr><td>1901</td><td align="right">12</td></tr><tr><td>2001</td><td align="right">1,204</td></tr></table>
<!--
multi-line comment with <tags> inside
-->
<ul><li>one</li><li>two &amp; three</li></ul>
</div></body></html>
"""


class Log(HTMLParser):
    def __init__(self):
        HTMLParser.__init__(self)
        self.events = []

    def handle_starttag(self, tag, attrs):
        self.events.append(("start", tag, attrs))

    def handle_endtag(self, tag):
        self.events.append(("end", tag))

    def handle_startendtag(self, tag, attrs):
        self.events.append(("startend", tag, attrs))

    def handle_data(self, data):
        self.events.append(("data", data))

    def handle_comment(self, data):
        self.events.append(("comment", data))

    def handle_decl(self, decl):
        self.events.append(("decl", decl))

    def handle_pi(self, data):
        self.events.append(("pi", data))


def merged(events):
    # Text cut between two feeds comes as two pieces; join them to compare.
    out = []
    for e in events:
        if e[0] == "data" and out and out[-1][0] == "data":
            out[-1] = ("data", out[-1][1] + e[1])
        else:
            out.append(e)
    return out


def raw_regions(page):
    regions = []
    for opening, closing in (("<script", "</script"), ("<style", "</style"), ("<!--", "-->")):
        at = page.find(opening)
        while at >= 0:
            end = page.find(closing, at)
            regions.append((at, end))
            at = page.find(opening, end)
    return regions


def lines_fed(page):
    # Pieces that end right after a ">" outside script, style and comments,
    # so no markup and no raw text is cut.
    regions = raw_regions(page)
    pieces = []
    start = 0
    gt = page.find(">")
    while gt >= 0:
        inside = False
        for a, b in regions:
            if a <= gt < b:
                inside = True
        if not inside:
            pieces.append(page[start:gt + 1])
            start = gt + 1
        gt = page.find(">", gt + 1)
    pieces.append(page[start:])
    return pieces


for name, page in (("blog", BLOG), ("form", FORM), ("wiki", WIKI)):
    p = Log()
    p.feed(page)
    p.close()
    print("==", name, len(p.events))
    for e in p.events:
        print(e)
    q = Log()
    for piece in lines_fed(page):
        q.feed(piece)
    q.close()
    print("pieces agree:", merged(q.events) == merged(p.events))
