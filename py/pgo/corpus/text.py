# Text work: splitting, joining, formatting, searching, case changes,
# slicing, encoding, and a small report over CSV-like records.
CSV = """name,city,age,score
alice,paris,31,88.5
bob,berlin,25,72.0
carol,madrid,40,91.25
dave,rome,35,65.5
erin,lisbon,28,79.0"""

TEXT = ("It was the best of times, it was the worst of times, it was the age of "
        "wisdom, it was the age of foolishness, it was the epoch of belief, it "
        "was the epoch of incredulity, it was the season of Light.")


def parse(csv):
    lines = csv.strip().split("\n")
    head = lines[0].split(",")
    rows = []
    for line in lines[1:]:
        rec = dict(zip(head, line.split(",")))
        rec["age"] = int(rec["age"])
        rec["score"] = float(rec["score"])
        rows.append(rec)
    return rows


def report(rows):
    out = []
    out.append("{:<8}|{:^10}|{:>5}|{:>8}".format("name", "city", "age", "score"))
    for r in sorted(rows, key=lambda r: -r["score"]):
        out.append(f"{r['name'].title():<8}|{r['city'].upper():^10}|{r['age']:>5}|{r['score']:>8.2f}")
    return "\n".join(out)


def caesar(s, k):
    res = []
    for ch in s:
        if "a" <= ch <= "z":
            res.append(chr((ord(ch) - 97 + k) % 26 + 97))
        elif "A" <= ch <= "Z":
            res.append(chr((ord(ch) - 65 + k) % 26 + 65))
        else:
            res.append(ch)
    return "".join(res)


def words(text):
    freq = {}
    for w in text.lower().replace(",", " ").replace(".", " ").split():
        freq[w] = freq.get(w, 0) + 1
    return freq


def main():
    rows = parse(CSV)
    for _ in range(300):
        r = report(rows)
    print(r)
    s = TEXT
    for k in range(200):
        s = caesar(s, 3)
    print(s[:40], s == caesar(TEXT, 600 % 26))
    for _ in range(300):
        f = words(TEXT)
    print(sorted(f.items(), key=lambda kv: (-kv[1], kv[0]))[:5])
    parts = []
    for i in range(20000):
        parts.append(str(i) if i % 3 else hex(i))
    joined = ",".join(parts)
    print(len(joined), joined.count("0x"), joined.find("999"), joined.rfind("1"))
    acc = 0
    for i in range(20000):
        t = "  item-%05d : %s  " % (i, "x" * (i % 5))
        t = t.strip()
        if t.startswith("item-1") or t.endswith("xx"):
            acc += len(t.split(":")[0])
        acc += t.isdigit() + t[5:10].isdigit()
    print(acc)
    b = TEXT.encode("utf-8")
    print(len(b), b[:10], b.decode()[:10], "é".encode("utf-8"), "naïve café".upper())
    print(TEXT[::-1][:20], TEXT[5:50:3], "-".join(reversed(TEXT.split()[:6])))
    print(repr("tab\there"), "a b c".partition(" "), "x=1;y=2".split(";", 1), "abc".zfill(6), "Ab".swapcase())


main()
