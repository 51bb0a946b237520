# Loops over lists, tuples, dicts and sets long enough that each step looks
# at the items ahead of it: mixed items (objects and plain numbers), and
# containers that shrink, grow or hold removed entries while the loop runs.
def mixed(n):
    out = []
    for i in range(n):
        kind = i % 5
        if kind == 0:
            out.append("s%d" % i)
        elif kind == 1:
            out.append(i)
        elif kind == 2:
            out.append(i / 4)
        elif kind == 3:
            out.append(None)
        else:
            out.append((i, [i]))
    return out


def show(label, got):
    print(label, len(got), got[:6], got[-3:])


# Every item read as it is, objects and plain words alike.
for n in (0, 1, 2, 3, 31, 32, 33, 100):
    items = mixed(n)
    seen = [repr(x) for x in items]
    again = [repr(x) for x in tuple(items)]
    print(n, seen == [repr(x) for x in mixed(n)], again == seen)

# A list that shrinks under its loop: the loop ends at the list's new end,
# never past it.
items = mixed(60)
got = []
for x in items:
    got.append(x)
    if len(got) == 10:
        del items[12:]
show("shrunk", got)

items = mixed(40)
got = []
for x in items:
    got.append(x)
    items.pop()
show("popped", got)

items = mixed(50)
got = []
for x in items:
    got.append(x)
    if len(got) == 5:
        items.clear()
show("cleared", got)

# One that grows: the new items are stepped on too.
items = mixed(33)
got = []
for x in items:
    got.append(x)
    if len(items) < 45:
        items.append("grown%d" % len(items))
show("grown", got)

# zip and enumerate over long lists of unequal lengths.
a, b = mixed(70), mixed(35)
pairs = [(i, repr(x), repr(y)) for i, (x, y) in enumerate(zip(a, b))]
show("zipped", pairs)

# Dict keys and a set with removed entries among the live ones.
d = {("k", i) if i % 2 else "k%d" % i: i for i in range(80)}
for i in range(0, 80, 3):
    del d[("k", i) if i % 2 else "k%d" % i]
print("keys", len(d), sum(v for v in d.values()), [k for k in d][:5], sorted(map(str, d))[-2:])
s = set(range(200)) | {"w%d" % i for i in range(50)}
for i in range(0, 200, 2):
    s.discard(i)
for i in range(0, 50, 5):
    s.discard("w%d" % i)
print("set", len(s), sum(x for x in s if isinstance(x, int)), sorted(x for x in s if isinstance(x, str))[:4])

# Short containers, the first item an object or a plain word: a loop's first
# items are asked for before its first step.
for items in ([], [None], [1, "a", (2,)], ["a", 1, 2.5, None, (3, [4])], (5, "b"), ((1, 2), (3, 4), (5, 6), (7, 8), (9, 10))):
    got = []
    for x in items:
        got.append(repr(x))
    print(got, [y for y in items] == list(items))
