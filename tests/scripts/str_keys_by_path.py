# A str made by each path (short and long, ASCII and not) is found as a
# dict key and set member stored under an equal literal, finds itself after
# being stored, compares equal to the literal, and hashes as it does; and
# near misses (one byte off, a prefix) are neither found nor equal.
import json

LONG = "the quick brown fox jumps over the lazy dog, again and again"
WIDE = "gr\u00fc\u00dfe aus k\u00f6ln \u2014 " * 3


def made(text):
    # name -> a callable making a str equal to text by that path
    half = len(text) // 2
    head, tail = text[:half], text[half:]
    words = text.split(" ")
    return {
        "join": lambda: " ".join(words),
        "replace": lambda: text.replace(" ", "\0").replace("\0", " "),
        "slice": lambda: ("<" + text + ">")[1:-1],
        "fstring": lambda: f"{head}{tail}",
        "concat": lambda: head + tail,
        "concat_chain": lambda: "".join([]) + head + tail,
        "augmented": lambda: augmented(text),
        "percent": lambda: "%s%s" % (head, tail),
        "format": lambda: "{}{}".format(head, tail),
        "str_of_list": lambda: str([text])[2:-2],
        "decode": lambda: text.encode("utf-8").decode("utf-8"),
        # Read from text of its own: this runtime has no files to read.
        "json_read": lambda: json.loads(json.dumps({"k": [text]}))["k"][0],
        "json_key": lambda: next(iter(json.loads(json.dumps({text: 0})))),
        "lower": lambda: text.lower() if text == text.lower() else text,
        "strip": lambda: (" " + text + " ").strip() if text == text.strip() else text,
        "repeat": lambda: (text[:1] * 1) + text[1:],
        "chr_join": lambda: "".join(chr(ord(c)) for c in text),
    }


def augmented(text):
    s = ""
    for c in text:
        s += c
    return s


# Lengths about the edges: hashed when made up to 16 bytes, inline up to 39.
TEXTS = ["", "a", "key", "naïve", "sixteen_bytes_xx", "seventeen_bytes_x", LONG[:39], LONG[:40], LONG, WIDE,
         LONG + LONG]

failures = 0
for text in TEXTS:
    literal_d = {text: "found"}
    literal_s = {text}
    for name, make in made(text).items():
        s = make()
        checks = {
            "value": s == text and not (s != text),
            "dict_key": literal_d.get(s) == "found" and s in literal_d and literal_d[s] == "found",
            "set_member": s in literal_s,
            "hash": hash(s) == hash(text),
        }
        # Stored first, then found by the literal and by a second fresh copy.
        own = {s: 1}
        checks["stored_then_literal"] = own.get(text) == 1 and text in {s}
        checks["two_fresh"] = {make(): 2}.get(make()) == 2
        # A near miss is never found or equal.
        if text:
            miss = s[:-1] + ("#" if s[-1] != "#" else "$")
            checks["miss_unequal"] = miss != text and miss not in literal_d and miss not in literal_s
            checks["prefix_unequal"] = s[:-1] != text and s[:-1] not in literal_d
        bad = [k for k, ok in checks.items() if not ok]
        if bad:
            failures += 1
            print("FAIL", repr(text[:20]), name, bad)

# Many fresh keys of one dict: each found again by a fresh equal str, and
# counted once.
counts = {}
for i in range(300):
    for w in ("alpha beta gamma " * (1 + i % 4)).split():
        counts[w + str(i % 7)] = counts.get(w + str(i % 7), 0) + 1
print(sorted(counts.items())[:4], len(counts), sum(counts.values()))
print("failures", failures)
