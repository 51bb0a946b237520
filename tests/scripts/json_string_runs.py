# JSON strings written and read around the word-at-a-time scans: every
# special byte (quote, backslash, controls, DEL, non-ASCII) at every
# position of texts from 0 to 40 bytes, with and without ensure_ascii,
# compared by their text and by the round trip.
import json

specials = ['"', "\\", "\n", "\t", "\x00", "\x1f", "\x7f", "é", "日", "😀", " ", "/", "~"]
bad = 0
lines = []
for n in (0, 1, 7, 8, 9, 15, 16, 17, 23, 24, 25, 40):
    for sp in specials:
        for at in sorted({0, n // 2, max(n - 1, 0), n}):
            s = "a" * at + sp + "b" * max(n - at, 0)
            for ensure in (True, False):
                text = json.dumps(s, ensure_ascii=ensure)
                back = json.loads(text)
                if back != s:
                    bad += 1
                lines.append(text)
            doc = json.dumps({s: s, "k" + s: [s] * 2})
            if json.loads(doc) != {s: s, "k" + s: [s] * 2}:
                bad += 1
joined = "\n".join(lines)
print(bad, len(lines), len(joined), sum(ord(c) * (i + 1) for i, c in enumerate(joined)) % 1000000007)
for line in lines[::7]:
    print(line)
for t in ['"' + "x" * 20 + '\\"' + "y" * 9 + '"', '"' + "\\\\" * 9 + '"', '"' + "p" * 31 + '"',
          '"' + "q" * 8 + '\\u00e9' + "r" * 8 + '"', '["' + "s" * 12 + '", "' + "t" * 3 + '"]']:
    print(repr(json.loads(t)))
