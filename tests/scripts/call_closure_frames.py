# Functions whose only cells are their closure's, called every way a frame
# is made: in the loop, from natives, with keywords, defaults and *args, as
# generators, recursively, and as methods reading __class__ through super().
# Each reads and rebinds the shared cells; closures are made and dropped in
# bulk between calls so that collections (every safe point under --stress)
# free and reuse function objects while others run.


def counter_pair(start):
    n = start

    def bump(by=1):
        nonlocal n
        n += by
        return n

    def peek():
        return n

    return bump, peek


bump, peek = counter_pair(10)
print(bump(), bump(5), bump(by=2), peek())
print(list(map(lambda k: bump(k), [1, 2, 3])), peek())
print(sorted([3, 1, 2], key=lambda v: v * peek()), peek())


def adders(k):
    def plain(x):
        return x + k

    def with_default(x, y=100):
        return x + y + k

    def star(*xs, **kw):
        return sum(xs) + k + sum(kw.values())

    def gen(m):
        for i in range(m):
            yield i * k

    def rec(d):
        return k if d == 0 else k + rec(d - 1)

    return plain, with_default, star, gen, rec


rows = []
for k in range(1, 40):
    plain, with_default, star, gen, rec = adders(k)
    rows.append((plain(1), with_default(1), with_default(1, y=2), star(1, 2, z=3),
                 list(gen(3)), rec(4), list(map(plain, (5, 6))),
                 sorted((3, 1, 2), key=with_default)))
    # Garbage closures between the calls.
    junk = [adders(j)[0] for j in range(30)]
    junk = None
print(rows[0])
print(rows[-1])
print(sum(r[0] + r[1] + r[2] + r[3] + sum(r[4]) + r[5] for r in rows))


def late_binding():
    fns = []
    for i in range(4):
        def f():
            return i
        fns.append(f)
    x = 1

    def g():
        return x

    x = 2
    return [f() for f in fns], g()


print(late_binding())


def unbound_free():
    def inner():
        return later

    try:
        inner()
    except NameError as e:
        print("NameError:", e)
    later = "bound"
    return inner()


print(unbound_free())


class Base:
    def name(self, suffix=""):
        return "Base" + suffix


class Mid(Base):
    def name(self, suffix=""):
        return "Mid>" + super().name(suffix)


class Top(Mid):
    def name(self, suffix=""):
        return "Top>" + super().name(suffix)


t = Top()
print(t.name(), t.name("!"), t.name(suffix="?"))
print(list(map(Top.name, [t, t])), [m() for m in (t.name, Mid().name)])


def deep(n):
    v = n

    def down(d):
        if d == 0:
            return v
        return down(d - 1) + 1

    return down(n)


print([deep(n) for n in (0, 1, 50, 200)])
