# Look-ups whose answer sits at the first cell of the key's probe sequence
# and past it: subscripts, `in`, get and the store that follows a look-up,
# on tables crowded enough that many keys are displaced, after removals
# leave removed cells on the way, with keys equal to the stored ones but
# made apart (short and long strs), and small ints against equal floats
# and bools.


def fresh(s):
    return "".join(list(s))


def check_table(label, keys, probe_keys, missing):
    d = {k: i for i, k in enumerate(keys)}
    s = set(keys)
    fs = frozenset(keys)
    hits = [d[k] for k in probe_keys]
    gets = [d.get(k) for k in probe_keys]
    gets_default = [d.get(k, -1) for k in missing]
    inside = [(k in d, k in s, k in fs) for k in probe_keys]
    outside = [(k in d, k in s, k in fs) for k in missing]
    errors = []
    for k in missing:
        try:
            d[k]
        except KeyError as e:
            errors.append(e.args[0])
    print(label, sum(hits), hits[:5], gets == hits, gets_default.count(-1), all(a and b and c for a, b, c in inside),
          any(a or b or c for a, b, c in outside), errors[:3], len(errors))


# 81 two-character keys in a table of 128 cells: about a third displaced.
squares = [r + c for r in "ABCDEFGHI" for c in "123456789"]
check_table("squares", squares, [fresh(k) for k in squares], ["J1", "A0", "", "A", "A10"])
check_table("same words", squares, squares, [fresh("Z9")])
# Texts longer than two words, compared by a call.
long_keys = ["key-number-%03d-with-a-long-tail" % i for i in range(60)]
check_table("long", long_keys, [fresh(k) for k in long_keys], ["key-number-999-with-a-long-tail", "key"])
# Texts of every length up to three words.
lengths = ["x" * n + str(n) for n in range(25)]
check_table("lengths", lengths, [fresh(k) for k in lengths], ["x" * 30, "y1", "x" * 5 + "4"])
ints = list(range(-40, 200, 3))
check_table("ints", ints, ints, [1, 2, 500, -41, 10 ** 12])

# Removed entries: every other key goes, the rest are looked up across the
# removed cells, then the removed ones come back.
for label, keys in (("strs", squares), ("ints", list(range(0, 300, 7)))):
    d = {k: 1 for k in keys}
    s = set(keys)
    gone = keys[::2]
    for k in gone:
        del d[k]
        s.remove(k)
    kept = keys[1::2]
    probes = [fresh(k) if isinstance(k, str) else k for k in kept]
    print(label, all(k in d and k in s for k in probes), any(k in d or k in s for k in gone),
          sum(d[k] for k in probes), sum(d.get(k, 10) for k in gone))
    for k in gone:
        d[k] = d.get(k, 5) + 1
        if k not in s:
            s.add(k)
    print(label, len(d), len(s), sum(d.values()), sorted(d.items())[:3])

# The store right after each kind of look-up, keys found at the first cell
# and past it, present and absent.
counts = {}
for k in squares * 3 + ["Q1", "Q2", "Q1"]:
    k = fresh(k)
    counts[k] = counts.get(k, 0) + 1
for k in squares[::5]:
    counts[fresh(k)] += 10
seen = set()
added = 0
for k in squares + squares[:9] + ["R5"]:
    if fresh(k) not in seen:
        seen.add(k)
        added += 1
print(sum(counts.values()), counts["A1"], counts["Q1"], counts["I9"], len(counts), added, len(seen))

# A small int key against an equal float or bool stored under its hash, in
# the first cell or past other keys.
for stored in ([1.0], [True], [0.0, 2.0, 4.0], list(range(100, 140)) + [7.0], [False, 1.0, 2]):
    d = {k: repr(k) for k in stored}
    s = set(stored)
    for k in (0, 1, 2, 4, 7, 3):
        print(stored[-1], k, k in d, k in s, d.get(k), d.get(k, "none"))
d = {1.0: "float"}
d[1] = "int"
print(d, {True: 1, 1: 2, 1.0: 3})

