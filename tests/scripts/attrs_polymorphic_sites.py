# Attribute sites that instances of many classes reach in turn, while the
# classes and instances change between rounds.


class Base:
    def __init__(self, tag):
        self.tag = tag
        self.n = 0

    def who(self):
        return "Base"


class A(Base):
    def who(self):
        return "A"


class B(Base):
    def __init__(self, tag):
        self.extra = "b"  # the shared names land at other positions
        super().__init__(tag)

    def who(self):
        return "B"


class C(Base):
    pass


class D(Base):
    def __init__(self, tag):
        super().__init__(tag)
        self.d = 1


class E(Base):
    __slots__ = ()

    def who(self):
        return "E"


def round_trip(objs):
    out = []
    for o in objs:
        o.n += 1           # load and store at one site per class
        out.append((o.tag, o.n, o.who()))
    return out


objs = [A("a"), B("b"), C("c"), D("d"), E("e"), A("a2"), B("b2")]
for r in range(3):
    print(round_trip(objs))

# A property on one class shadows the instances' own value from now on.
C.n = property(lambda self: -100, lambda self, v: None)
print(round_trip(objs))
del C.n
print(round_trip(objs))

# A method replaced on the base while the site is warm; one instance shadows it.
Base.who = lambda self: "patched"
objs[2].who = lambda: "own"
print(round_trip(objs))
del objs[2].who
print(round_trip(objs))

# An attribute deleted under the warm site, then put back at the end.
del objs[3].n
try:
    round_trip(objs)
except AttributeError as e:
    print("AttributeError:", e)
objs[3].n = 50
print(round_trip(objs))


# __setattr__, __getattr__ and __getattribute__ added to classes the site knows.
def noisy_set(self, name, value):
    object.__setattr__(self, name, value * 2 if name == "n" else value)


A.__setattr__ = noisy_set
print(round_trip(objs))
del A.__setattr__

D.__getattr__ = lambda self, name: "missing " + name
del objs[3].n
try:
    print(round_trip(objs))
except TypeError:
    print("TypeError")
objs[3].n = 7


def logged(self, name):
    if name == "n":
        return 1000
    return object.__getattribute__(self, name)


B.__getattribute__ = logged
print(round_trip(objs))
del B.__getattribute__
print(round_trip(objs))


# A property on a subclass shadows the instance dict; a plain class value
# read through the instance until an own value appears.
class F:
    kind = "class value"

    def __init__(self):
        self.v = 1


class G(F):
    v = property(lambda self: "prop", lambda self, value: None)


fs = [F(), G(), F(), G()]
for step in range(4):
    if step == 2:
        fs[0].kind = "own value"
    print([(f.v, f.kind) for f in fs])


# Stores of every kind of value over the same attribute, read back at a warm site.
class H:
    def __init__(self):
        self.x = 0


h = H()
kinds = [1, 2.5, "s", None, [1], (2,), {"k": 3}, H, 2**40, float("inf"), True]
seen = []
for k in kinds:
    h.x = k
    seen.append(h.x)
print(seen)
