# String-heavy workloads, run the same way by tpy and by CPython:
#   strings.py NAME   (NAME: split_join, replace, index, find, case, empty)
# Each prints a checksum so that both runtimes can be seen to agree; run.py
# times them. Loops are while loops so that nothing but str methods and
# indexing is measured.
import sys

PARAGRAPH = ("The quick brown fox jumps over the lazy dog; the dog sleeps on.\n"
             "Le cœur a ses raisons que la raison ne connaît point — Pascal.\n"
             "Ünïcödé text, with ßharp s, emoji 😀 and CJK 中文 mixed in.\n")


def split_join():
    text = PARAGRAPH * 2000
    total = 0
    rounds = 0
    while rounds < 20:
        words = text.split()
        joined = " ".join(words)
        lines = text.splitlines()
        fields = joined.split(" ")
        total += len(words) + len(joined) + len(lines) + len(fields)
        rounds += 1
    return total


def replace():
    text = PARAGRAPH * 2000
    total = 0
    rounds = 0
    while rounds < 20:
        a = text.replace("the", "THE")
        b = a.replace("ö", "oe").replace("😀", ":)")
        c = b.replace("\n", "\r\n")
        total += len(a) + len(b) + len(c) + c.count("THE")
        rounds += 1
    return total


def index():
    text = PARAGRAPH * 500
    n = len(text)
    hits = 0
    rounds = 0
    while rounds < 20:
        i = 0
        while i < n:
            if text[i] == "ö":
                hits += 1
            i += 1
        rounds += 1
    return hits * 1000 + n


def find():
    text = PARAGRAPH * 2000
    hits = 0
    rounds = 0
    while rounds < 100:
        i = text.find("ö")
        while i != -1:
            hits += i % 7
            i = text.find("ö", i + 1)
        rounds += 1
    return hits


def case():
    text = PARAGRAPH * 2000
    total = 0
    rounds = 0
    while rounds < 10:
        up = text.upper()
        low = up.lower()
        total += len(up) + len(low) + len(low.strip()) + low.startswith("the")
        rounds += 1
    return total


def empty():
    return 0


work = {"split_join": split_join, "replace": replace, "index": index, "find": find, "case": case,
        "empty": empty}
print(sys.argv[1], work[sys.argv[1]]())
