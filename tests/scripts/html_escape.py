# html.escape and html.unescape on texts whose references are among the
# fifteen names the runtime knows, numeric references and texts left alone.
import html

for s in ["", "plain", "a & b", "<p class=\"x\">it's</p>", "&amp;", "\"'\"'", "<<>>&&"]:
    print(repr(html.escape(s)), repr(html.escape(s, quote=False)), repr(html.escape(s, False)))

for s in [
    "no references",
    "&amp; &lt; &gt; &quot; &apos;",
    "&copy;&reg;&hellip;&mdash;&ndash;&laquo;&raquo;&times;&euro;",
    "&#x41;&#X42;&#65;&#0066;&#x1F600;&#xe9;",
    "&foo; & && &; &#; &#x; &#xg1;",
    "&abcdefghijklm; &unknownthing;",
    "x&#60;y&#x3C;z",
    "&lt;p&gt;&amp;lt;",
    "tail &",
    "&#10;&#9;",
]:
    print(repr(html.unescape(s)))

print([ord(c) for c in html.unescape("&nbsp;&#160;")])
print(html.unescape(html.escape("<a href='x'>&\"</a>")))
