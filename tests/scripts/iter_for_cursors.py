# for loops over lists, tuples, strs, dicts and sets, the iterators they
# make and the ones they are given: shared state, escape, reuse, nesting,
# changes to the container under the loop, and user iterators that must
# take the general protocol.


def show(label, got):
    print(label, got)


print("-- nested loops over the same list and tuple")
xs = [1, 2, 3]
show("list x list", [(a, b) for a in xs for b in xs])
pairs = []
for a in xs:
    for b in xs:
        if a == b:
            pairs.append((a, b))
show("diagonal", pairs)
ts = (-1, 0, 1)
around = []
for dx in ts:
    for dy in ts:
        if dx or dy:
            around.append((dx, dy))
show("tuple x tuple", around)
show("empty list", [x for x in []])
show("empty tuple", [x for x in ()])

print("-- break, then the iterable again")
for x in xs:
    if x == 2:
        break
show("broke at", x)
show("again", [x for x in xs])
for t in ts:
    if t == 0:
        break
else:
    print("no break")
show("tuple broke at", t)
for t in ts:
    pass
else:
    show("tuple else after", t)

print("-- an iterator that escapes the loop")
it = iter(xs)
for x in it:
    if x == 1:
        break
show("next after break", next(it))
show("rest", list(it))
show("exhausted", next(it, "done"))
for x in it:
    print("never", x)
it = iter(("a", "b", "c", "d"))
first = [x for x in it if x != "b"][:1]
show("consumed by a comprehension", first)
show("left", list(it))
it = iter([10, 20, 30])
outer = []
for a in it:
    for b in it:
        outer.append((a, b))
show("one iterator in two loops", outer)

print("-- the list changes under the loop")
grow = [1, 2, 3]
for x in grow:
    if x < 4:
        grow.append(x + 3)
show("grown", grow)
shrink = [1, 2, 3, 4, 5, 6]
seen = []
for x in shrink:
    seen.append(x)
    shrink.pop()
show("shrunk", (seen, shrink))
swap = [1, 2, 3, 4]
seen = []
for x in swap:
    seen.append(x)
    swap[:] = [x * 10 for x in range(3)]
show("replaced", (seen, swap))
cleared = [1, 2, 3]
seen = []
for x in cleared:
    seen.append(x)
    cleared.clear()
show("cleared", (seen, cleared))
name = [1, 2, 3]
seen = []
for x in name:
    seen.append(x)
    name = [7, 8, 9]
show("rebound name", (seen, name))

print("-- user iterators")


class Countdown:
    def __init__(self, n):
        self.n = n

    def __iter__(self):
        return self

    def __next__(self):
        if self.n <= 0:
            raise StopIteration
        self.n -= 1
        return self.n


class Raising:
    def __iter__(self):
        return self

    def __next__(self):
        raise ValueError("from __next__")


class Indexed:
    def __getitem__(self, i):
        if i >= 3:
            raise IndexError(i)
        return i * i


show("user __next__", [x for x in Countdown(4)])
c = Countdown(5)
for x in c:
    if x == 2:
        break
show("user iterator resumed", list(c))
try:
    for x in Raising():
        pass
except ValueError as e:
    show("raised", e)
show("__getitem__ protocol", [x for x in Indexed()])
try:
    for x in 5:
        pass
except TypeError as e:
    show("not iterable", e)

print("-- generators in for loops")


def gen(n):
    for i in range(n):
        yield i * 2


def chain(*seqs):
    for s in seqs:
        for x in s:
            yield x


show("gen", [x for x in gen(4)])
total = 0
for x in chain([1, 2], (3, 4), "ab", range(2)):
    total = total + (x if isinstance(x, int) else len(x))
show("chained", total)
g = gen(5)
for x in g:
    if x == 4:
        break
show("generator resumed", list(g))

print("-- strs, dicts, sets, enumerate, zip")
show("str", [c for c in "héllo→x"])
d = {"b": 2, "a": 1, "c": 3}
show("dict keys", [k for k in d])
show("dict items", [(k, v) for k, v in d.items()])
loop = []
for k, v in d.items():
    loop.append(k * v)
show("items in for", loop)
show("set", sorted(x for x in {3, 1, 2}))
show("frozenset", sorted(x for x in frozenset("abc")))
show("enumerate list", list(enumerate(["a", "b"])))
show("enumerate tuple from 5", [(i, v) for i, v in enumerate((7, 8), 5)])
show("zip list tuple str", list(zip([1, 2, 3], (4, 5), "xyz")))
loop = []
for a, b in zip(xs, ts):
    loop.append(a * b)
show("zip in for", loop)

print("-- ranges at the edges of small ints")
E = 2**31
show("across 2**31", [x - E for x in range(E - 2, E + 2)])
show("below -2**31", [x + E for x in range(-E - 2, -E + 2)])
show("down", [x for x in range(3, -3, -2)])
show("empty down", [x for x in range(0, 5, -1)])
show("big step", [x for x in range(0, 2**40, 2**38)])

print("-- many loops, garbage in their bodies")
acc = 0
for i in range(300):
    row = [[j, str(j)] for j in range(i % 7)]
    for cell in row:
        for part in (cell[0], len(cell[1])):
            acc += part
    for k in {i: row}:
        acc += k
show("acc", acc)
