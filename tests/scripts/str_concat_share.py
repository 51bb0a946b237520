# Texts built by + and += keep their own values when later concatenations
# extend the same bytes: older values, branches off an older value, and
# non-ASCII texts indexed and searched after they were extended.


def snapshot_loop(piece, steps):
    acc = ""
    seen = []
    for i in range(steps):
        acc += piece
        if i % 7 == 0:
            seen.append(acc)
    return acc, seen


for piece in ["a", "xy", "\u00e9", "z\u20ac", "\U0001f600", "long piece of ascii text"]:
    acc, seen = snapshot_loop(piece, 60)
    ok = all(s == piece * (7 * k + 1) for k, s in enumerate(seen))
    print(repr(piece), len(acc), acc == piece * 60, ok, len(seen), hash(acc) == hash(piece * 60))

# Branches off one base: each result has only its own suffix.
base = "b" * 40
base += "!"
left = base + "L"
right = base + "R"
again = base + "LL"
print(left[-3:], right[-3:], again[-4:], base[-2:], len(left), len(right), len(again), len(base))
left2 = left + "2"
left3 = left + "3"
print(left2[-3:], left3[-3:], left[-2:], left2 == base + "L2", left3 == base + "L3")

# A text concatenated with itself and with an older prefix of itself.
s = "p" * 30 + "q"
t = s + "r"
u = t + s
v = t + t
print(u == "p" * 30 + "qr" + "p" * 30 + "q", v == ("p" * 30 + "qr") * 2, len(u), len(v))

# Non-ASCII: indexing, slicing, searching and iterating texts that share bytes.
word = "\u00e9t\u00e9"
parts = []
text = ""
for i in range(200):
    text += word + str(i % 10)
    if i in (0, 1, 63, 64, 65, 199):
        parts.append(text)
for p in parts:
    print(len(p), p[-1], p[len(p) // 2], p[-4:], p.find("\u00e99"), p.rfind("t\u00e90"), p.count("\u00e9"))
print(parts[3][100:110], parts[5][-8:], list(parts[0]), "".join(reversed(parts[1])))
print(parts[4].encode("utf-8")[-6:], parts[4].upper()[-4:], parts[2].split("9")[1])

# Shared texts as dict keys and set members.
keys = {}
k = "key-" + "k" * 30
for i in range(5):
    k += str(i)
    keys[k] = i
print(sorted(keys.values()), ("key-" + "k" * 30 + "0123") in keys, len({*keys, "key-" + "k" * 30 + "01"}))

# Mixed operand kinds and empty sides.
e = ""
m = "m" * 25
print(len(e + m), len(m + e), (m + e) is not None, e + e == "", (m + e) + "!" == m + "!")
