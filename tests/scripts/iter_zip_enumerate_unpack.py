# for loops that unpack each item of zip() or enumerate() straight into
# their targets: the order the iterators are stepped in, the shortest one
# ending the loop, counts that do not match the targets, big ints, and the
# cursors that take the general path (generators, more than eight).


def show(label, got):
    print(label, got)


print("-- zip of plain cursors")
d = {"k": 1, "j": 2, "i": 3}
s = {5}
for label, its in [
    ("list tuple", ([1, 2, 3], ("a", "b", "c"))),
    ("str range", ("xyz", range(3))),
    ("big range", (range(2**40, 2**40 + 3), range(-2**35, 0, 2**33))),
    ("dict set", (d, s)),
    ("three", ([1, 2], "ab", (True, None))),
    ("empty", ([], [1])),
]:
    got = []
    if len(its) == 2:
        for a, b in zip(*its):
            got.append((a, b))
    else:
        for a, b, c in zip(*its):
            got.append((a, b, c))
    show(label, got)

print("-- the shortest ends it; earlier iterators have moved on")
it = iter([1, 2, 3, 4])
for a, b in zip(it, [9]):
    show("pair", (a, b))
show("left in it", list(it))
it = iter([1, 2, 3])
for a, b in zip([7, 8], it):
    show("pair", (a, b))
show("left in it", list(it))

print("-- break, then the same zip and enumerate again")
z = zip(range(5), "abcde")
for a, b in z:
    if a == 1:
        break
for a, b in z:
    show("after break", (a, b))
show("exhausted", list(z))
e = enumerate("pqrs")
for i, c in e:
    if i == 1:
        break
show("rest", [(i, c) for i, c in e])

print("-- enumerate")
show("start", [(i, c) for i, c in enumerate("ab", 5)])
show("negative start", [(i, c) for i, c in enumerate([None, 1], -1)])
show("big start", [(i, c) for i, c in enumerate("ab", 2**40)])
show("past 32 bits", [(i, c) for i, c in enumerate("ab", 2**31 - 1)])
show("over range", [(i, v) for i, v in enumerate(range(10, 0, -4))])
show("nested", [(i, a, b) for i, (a, b) in enumerate(zip("xy", [3, 4]))])
show("of zip of enumerate", [(i, a, b) for (i, a), b in zip(enumerate("uv"), "UV")])

print("-- the list changes under the loop")
xs = [1, 2, 3]
for i, x in enumerate(xs):
    if i == 0:
        xs.append(4)
    show("item", (i, x))
ys = [10, 20, 30]
for a, b in zip(ys, ys):
    if len(ys) < 5:
        ys.append(a + b)
show("grown", ys)

print("-- targets that do not match")
for its, n in [((zip([1], [2], [3])), 2), ((zip([1], [2])), 3), (enumerate([1]), 3), (enumerate([1]), 1)]:
    try:
        if n == 1:
            for (a,) in its:
                pass
        elif n == 2:
            for a, b in its:
                pass
        else:
            for a, b, c in its:
                pass
    except ValueError as err:
        show("error", err)
for a, *rest in zip("ab", "cd", "ef"):
    show("starred", (a, rest))


def gen():
    yield "g1"
    yield "g2"


print("-- cursors of the general path")
show("zip with a generator", [(a, b) for a, b in zip(gen(), [1, 2, 3])])
show("enumerate of a generator", [(i, v) for i, v in enumerate(gen())])
show("enumerate of a zip", [(i, p) for i, p in enumerate(zip("ab", "cd"))])
nine = [range(i, i + 2) for i in range(9)]
for a, b, c, d2, e2, f, g, h, k in zip(*nine):
    show("nine", (a, b, c, d2, e2, f, g, h, k))
eight = [range(i, i + 2) for i in range(8)]
for a, b, c, d2, e2, f, g, h in zip(*eight):
    show("eight", (a, b, c, d2, e2, f, g, h))


class Items:
    def __init__(self, n):
        self.n = n

    def __iter__(self):
        return iter(range(self.n))


show("zip with a user iterable", [(a, b) for a, b in zip(Items(2), "xyz")])
show("sum of products", sum(x * y for x, y in zip([1.5, 2.0, -1.0], [2, 4, 8])))
