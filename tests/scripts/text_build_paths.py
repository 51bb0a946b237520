# Formatting that builds its text in one buffer: printf templates reused
# across calls (and displaced by nested formats while in use), f-string
# pieces joined into one str, fields with specs on ints, floats, bools,
# strs and their subclasses, and long or non-ASCII results, which must
# behave as any other str (length, indexing, hashing, dict keys).


def attempt(f):
    try:
        return repr(f())
    except (ValueError, TypeError, KeyError, OverflowError) as e:
        return f"{type(e).__name__}: {e}"


class Noisy:
    # Formats many other templates while the outer one is being filled.
    def __init__(self, n):
        self.n = n

    def __str__(self):
        parts = []
        for k in range(40):
            parts.append(("%d" + "-" * (k + 1) + "%s") % (self.n, k))
        return "<%d %d>" % (self.n, len("".join(parts)))


print("-- printf templates reused")
for i in range(3):
    print("%s|%5d|%-4s|%s" % (Noisy(i), i * 1000, "é" * i, Noisy(i + 1)))
for w, p in [(6, 2), (-6, 1), (0, 0), (3, 5)]:
    print(repr("[%*.*f]" % (w, p, 3.14159)), repr("[%*d]" % (w, -42)), repr("[%-*s]" % (w, "ab")))
for args in [(1,), (1, 2, 3), 5]:
    print(attempt(lambda: "%d %d" % args))
print(attempt(lambda: "%(a)s %(b)05.1f %%" % {"a": "日本", "b": 2.25}))
print(attempt(lambda: "%(missing)s" % {"a": 1}))
print(attempt(lambda: "%d" % "x"), attempt(lambda: "%f" % [1]))
for v in [0, 7, -7, 2**31, -2**31 - 1, 2**62, -9223372036854775807 - 1, 9223372036854775807]:
    print("%d|%+015d|%-12x|%#o|%X" % (v, v, v, v, v))
for v in [0.0, -0.0, 1.5, -2.675, 1e16, 1e-7, float("inf"), -float("inf"), float("nan")]:
    print("%f|%10.3e|%-8g|%+g|%012.4f" % (v, v, v, v, v))

print("-- long and non-ASCII printf results")
row = "%s:%d;" * 30
args = tuple(x for k in range(30) for x in ("ключ" + str(k), k * k))
text = row % args
print(len(text), text[:20], text[-12:], text[100], text.count("ключ"), hash(text) == hash(str(text.encode().decode())))
wide = "%300s|%-300s|" % ("ж", "ё")
print(len(wide), wide.index("ж"), wide.index("ё"), wide[-2], repr(wide[299:302]))

print("-- f-string pieces")
table = {}
for i in range(5):
    name = "é" * i
    key = f"{name}#{i}:{i * 2.5}"
    table[key] = i
    other = name + "#" + str(i) + ":" + repr(i * 2.5)
    print(repr(key), len(key), key == other, table.get(other), key[-3:], key[i] if key else None)
big = f"{'x' * 100}{'é' * 50}{'ü' * 100}{7}"
print(len(big), big[99], big[100], big[149], big[150], big[-1], big.find("ü"), big[-3:])
print(repr(f""), repr(f"{''}"), repr(f"{''}{'a'}"), repr(f"a{''}"), len(f"{'日'}{''}"))
for i in (0, 9, -3, 2**40, -2**40):
    print(f"[{i}]({i:>8})({i:<+8})({i:^9})({i:_})({i:08x})({i:,d})({i!r:>6})")

print("-- fields with specs")
for v in [1.0, -0.0, 0.1, 1 / 3, 1e22, 1.5e-10, float("inf"), float("nan")]:
    pct = f"{v:.2%}" if v - v == 0 else "-"
    print(f"{v}|{v!r}|{v:.3f}|{v:>12.4g}|{v:+,.2f}|{v:e}|{pct}|{v:*^14g}", float(f"{v}") == v or v != v)
for b in (True, False):
    print(f"{b}|{b:>6}|{b:d}|{b:03}|{b!r:>7}")
for s in ["", "ab", "日本語", "é" * 12]:
    print(f"[{s:>5}][{s:é<6}][{s:^7.2}][{s!r:>8}]")
print(attempt(lambda: f"{1:q}"), attempt(lambda: f"{'a':d}"), attempt(lambda: f"{1.5:x}"))


class Money:
    def __init__(self, amount):
        self.amount = amount

    def __format__(self, spec):
        junk = [[k] * 3 for k in range(200)]  # allocates while the spec is in use
        return "$" + format(self.amount, spec) + "/" + spec + str(len(junk))

    def __str__(self):
        return "Money(" + str(self.amount) + ")"


class Name:
    def __str__(self):
        return "Name(ann)"


class Count(int):
    pass


m = Money(12.5)
for spec in ["", ".1f", ">12,.2f"]:
    print(attempt(lambda: f"{m:{spec}}"), attempt(lambda: "%s|%12s" % (m, m)))
n = Name()
print(f"{n}|{n!s:>12}|{n!s}", "%s|%10s|%-10s|" % (n, n, n), str(n))
c = Count(1234567)
print(f"{c}|{c:,}|{c:>10x}", "%d|%08d" % (c, c))

print("-- characters of a str")
for s in ["", "a", "banana", "héllo wörld", "日本語\U0001f600x"]:
    chars = list(s)
    print(sorted(s), tuple(s), "".join(sorted(s, reverse=True)), len(chars) == len(s),
          chars == [s[i] for i in range(len(s))], all(a is b for a, b in zip(chars, s) if a < "\x80"))

print("-- splits on a separator, short and past the first few dozen pieces")
for text, sep in [("", ","), (",", ","), ("a,,b,", ","), ("é,ü,日", ","), ("a日b日日c", "日"),
                  (",".join(str(k) for k in range(70)) + ",", ","), ("xyxyx" * 20, "yx")]:
    parts = text.split(sep)
    print(len(parts), parts[:3], parts[-3:], sep.join(parts) == text, [len(p) for p in parts][:8])

print("-- joins keep the length and the characters of their pieces")
for sep, items in [("", ["a", "bc", "défg", "hijklmnop", "q"]), ("日", ["x", "", "yz"]), ("--", ["ü"] * 5),
                   (", ", [str(k) * (k % 11) for k in range(40)]), ("", [])]:
    j = sep.join(items)
    print(repr(j[:30]), len(j), j == "".join(x + sep for x in items)[:len(j)], [j[k] for k in range(0, len(j), 7)][:6],
          j[-1:], hash(j) == hash("" + j[:len(j) // 2] + j[len(j) // 2:]), j.isascii())
