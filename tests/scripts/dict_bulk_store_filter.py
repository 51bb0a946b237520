# Bulk stores into dicts (displays, dict(zip(...)), update, {**m}) with many
# keys, so that the table's hash filter rules some keys out and lets others
# through to a probe: repeats must replace in place wherever they fall, and
# the order stay that of first insertion.
keys = ["k%d" % (i % 37) for i in range(120)]
d = dict(zip(keys, range(120)))
print(len(d), list(d.items())[:5], d["k0"], d["k36"])

ints = dict(zip([i * 7 % 50 for i in range(200)], range(200)))
print(len(ints), list(ints)[:8], ints[0], ints[49])

target = {"k%d" % i: -i for i in range(0, 60, 3)}
target.update(zip(keys[:40], range(40)))
print(len(target), list(target.items())[:6], target["k57"])

merged = {**d, **target, "k1": "last"}
print(len(merged), merged["k1"], list(merged)[-3:])

shown = {"a": 1, "b": 2, "c": 3, "d": 4, "e": 5, "f": 6, "g": 7, "h": 8, "i": 9, "j": 10,
         "a": 11, "e": 12, "j": 13, (1, 2): 14, 3: 15, 3.0: 16, "k": 17, (1, 2): 18}
print(len(shown), list(shown.items()))

pairs = [(str(i % 9), i) for i in range(30)] + [((i % 4, "x"), i) for i in range(12)]
print(dict(pairs))
