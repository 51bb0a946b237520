# Instance attributes as instances gain, overwrite and lose them: order,
# removal, many names, names built at run time, class values they shadow,
# and attribute sites that see instances laid out in many ways.


class P:
    kind = "class kind"

    def __init__(self, a, b):
        self.a = a
        self.b = b

    def total(self):
        return self.a + self.b


def read_a(o):
    return o.a


def read_kind(o):
    return o.kind


def write_c(o, v):
    o.c = v


def show(label, o):
    print(label, list(vars(o).items()), sorted(dir(o))[-4:])


# Order: insertion order, kept by overwrites, a removed name re-added last.
p = P(1, 2)
q = P(10, 20)
write_c(p, 3)
show("p", p)
show("q", q)
p.a = 100
show("overwrite", p)
del p.a
show("removed", p)
p.a = 5
show("re-added", p)
print(p.total(), read_a(p), read_a(q))

# Errors stay the same whatever the instance holds.
for obj, name in [(p, "zz"), (q, "c"), (P(0, 0), "a_missing")]:
    try:
        getattr(obj, name)
    except AttributeError as e:
        print("get", name, e)
    try:
        delattr(obj, name)
    except AttributeError as e:
        print("del", name, type(e).__name__)
try:
    del q.a
    del q.a
except AttributeError:
    print("second del fails", hasattr(q, "a"), q.b)

# A class value is read until an own attribute shadows it, and again once
# that is removed; the same site serves all three.
r = P(0, 0)
seen = []
for step in range(6):
    seen.append(read_kind(r))
    if step == 1:
        r.kind = "own kind"
    if step == 3:
        del r.kind
print(seen)
P.kind = "changed class kind"
print(read_kind(r), read_kind(p), read_kind(q))

# Many names: past any inline room, set in different orders, then removed
# from the middle; every value still read back by name.
names = ["n" + str(i) for i in range(45)]
wide = P(-1, -2)
for i, n in enumerate(names):
    setattr(wide, n, i * i)
back = P(-3, -4)
for i, n in reversed(list(enumerate(names))):
    setattr(back, n, -i)
print(sum(getattr(wide, n) for n in names), sum(getattr(back, n) for n in names))
print(list(vars(wide))[:4], list(vars(wide))[-2:], list(vars(back))[2:5], len(vars(back)))
delattr(wide, "n20")
wide.n20 = "last"
print(list(vars(wide))[-2:], wide.n21, wide.n20, read_a(wide), wide.total())

# Names made at run time find the attributes the code's names set.
built = "".join(["a", "b", "c"])
s = P(7, 8)
setattr(s, built, "by setattr")
print(s.abc, getattr(s, "ab" + "c"), hasattr(s, "abc"), vars(s)["abc"])
s.abc = "by store"
print(getattr(s, built), list(vars(s)))

# __dict__ is read afresh: each read shows the attributes at that time.
t = P(1, 1)
print(t.__dict__)
t.c = 3
print(t.__dict__)
del t.b
print(t.__dict__, vars(t) == t.__dict__)

# One read site and one store site over many layouts of one class and of
# its subclasses, in turn, again and again.


class Q(P):
    def __init__(self, a):
        self.z = "z"
        self.a = a


class R(P):
    pass


layouts = []
for i in range(12):
    o = P(i, -i) if i % 3 else Q(i)
    if i % 4 == 1:
        o.extra = i
    if i % 5 == 2:
        del o.b
    if i == 7:
        o = R(i, i)
        for n in names[:40]:
            setattr(o, n, n)
    layouts.append(o)
totals = []
for rnd in range(5):
    acc = 0
    for o in layouts:
        acc += read_a(o)
        write_c(o, rnd)
        o.a += 1
    totals.append(acc)
print(totals, [o.c for o in layouts][:4])
print([sorted(vars(o))[:3] for o in layouts[:5]])

# An own attribute that shadows a method of the class.
m = P(2, 3)
calls = []
for step in range(4):
    calls.append(m.total())
    if step == 1:
        m.total = lambda: "own total"
print(calls)
del m.total
print(m.total())
