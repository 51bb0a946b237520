# Attribute and method sites that remember what they found: property
# getters read at one site, super() method look-ups, and methods of
# generators and coroutines. Every class change between reads must show,
# and each receiver must get its own class's answer at a shared site.


def show(label, f):
    try:
        print(label, f())
    except Exception as e:
        print(label, "raised", type(e).__name__, e)


class P:
    def __init__(self, v):
        self._v = v

    @property
    def val(self):
        return self._v * 2


class Q(P):
    val = "class value"


class R(P):
    def __init__(self, v):
        self.extra = 1  # another layout, same property
        super().__init__(v)


class S(P):
    def __init__(self, v):
        super().__init__(v)
        self.__dict__["val"] = "own"  # a property still wins over the instance


class Raising:
    @property
    def val(self):
        raise KeyError("no val here")


def read(o):
    return o.val  # one site for every receiver below


objs = [P(1), Q(2), R(3), S(4), P(5), R(6)]
for rnd in range(3):
    print(rnd, [read(o) for o in objs])
    show("raising getter", lambda: read(Raising()))

p = P(7)
print([read(p) for _ in range(3)])
P.val = property(lambda self: -self._v)
print(read(p), read(R(8)))
del P.val
show("deleted", lambda: read(p))
p.val = "own now"
print(read(p))
P.val = property(lambda self: "back", None)
print(read(p))


class Counter:
    n = 0

    @property
    def tick(self):
        Counter.n += 1
        if Counter.n == 3:
            Counter.tick = "plain from the third"
        return Counter.n


c = Counter()
print([c.tick for _ in range(5)])


class Defaults:
    def get(self, k=10):
        return k

    val = property(get)


print([read(Defaults()) for _ in range(2)])


class Deep:
    @property
    def val(self):
        return self.val


show("recursion", lambda: read(Deep()))


class Base:
    def m(self):
        return "Base.m"

    @classmethod
    def make(cls):
        return "Base.make " + cls.__name__

    @staticmethod
    def st():
        return "Base.st"

    @property
    def prop(self):
        return "Base.prop"


class Left(Base):
    def m(self):
        return "Left>" + super().m()


class Right(Base):
    def m(self):
        return "Right>" + super().m()


class Diamond(Left, Right):
    def m(self):
        return "Diamond>" + super().m()


class Mid(Base):
    def m(self):
        return "Mid>" + super().m()

    @classmethod
    def make(cls):
        return "Mid.make>" + super().make()

    def st(self):
        return "Mid.st>" + super().st()

    def prop_of_base(self):
        return super().prop


for rnd in range(2):
    print([o.m() for o in (Left(), Right(), Diamond(), Mid())])
print(Mid.make(), Mid().st(), Mid().prop_of_base())
Base.m = lambda self: "Base.m replaced"
print([o.m() for o in (Left(), Diamond())])
Right.m = lambda self: "Right.m replaced>" + super(Right, self).m()
print(Diamond().m())


def call_m(cls, obj):
    return super(cls, obj).m()  # one site, changing start classes and objects


print([call_m(c, o) for c, o in ((Diamond, Diamond()), (Left, Diamond()), (Right, Diamond()), (Mid, Mid()))])
show("past the end", lambda: call_m(Base, Mid()))


class Guarded(Base):
    def __getattribute__(self, name):
        return object.__getattribute__(self, name)

    def m(self):
        return "Guarded>" + super().m()


print(Guarded().m(), Guarded().m())


def gen():
    got = yield "started"
    while True:
        got = yield "gen got %r" % (got,)


async def coro():
    return "coro done"


class Sender:
    def send(self, v):
        return "Sender got %r" % (v,)


def send_none(o):
    return o.send(None)  # one site: a generator, a coroutine, an instance


g = gen()
items = [g, g, coro(), g, Sender(), coro(), g]
for o in items:
    show(type(o).__name__, lambda: send_none(o))
for o in items:
    if hasattr(o, "close"):
        o.close()
show("closed", lambda: send_none(g))
