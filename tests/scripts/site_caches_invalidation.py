# Attribute, property and super() sites that remember what they found must
# forget it exactly when the classes change: a property (getter or setter)
# replaced on the class or on a base, __setattr__/__getattribute__/__getattr__
# added later, an instance dict shadowing a non-data descriptor, a data
# descriptor on a base, super() after a base gains a method or the bases
# change. Each site below is warmed first, then the class changes.


def attempt(f):
    try:
        return f()
    except Exception as e:
        return type(e).__name__


class Base:
    def __init__(self, v):
        self._v = v

    @property
    def v(self):
        return ("base get", self._v)

    @v.setter
    def v(self, x):
        self._v = ("base set", x)

    def m(self):
        return "Base.m"


class Mid(Base):
    pass


class Leaf(Mid):
    def __init__(self, v):
        super().__init__(v)
        self.extra = 0

    def m(self):
        return "Leaf+" + super().m()


def get(o):
    return o.v


def put(o, x):
    o.v = x
    return o._v


def call_m(o):
    return o.m()


def warm(objs, rounds=4):
    out = None
    for _ in range(rounds):
        out = [(attempt(lambda: get(o)), attempt(lambda: put(o, 1)), call_m(o)) for o in objs]
    return out


objs = [Base(0), Mid(0), Leaf(0)]
steps = []


def step(label, change):
    change()
    rows = [(attempt(lambda: get(o)), attempt(lambda: put(o, 2)), attempt(lambda: call_m(o))) for o in objs]
    steps.append(label)
    print(label)
    for r in rows:
        print("  ", r)
    warm(objs)


warm(objs)
# A property on a base replaced: every subclass's site sees the new one.
step("base property replaced", lambda: setattr(Base, "v", property(lambda s: ("new get", s._v),
                                                                   lambda s, x: setattr(s, "_v", ("new set", x)))))
# A property added on the middle class shadows the base's for Mid and Leaf.
step("mid property added", lambda: setattr(Mid, "v", property(lambda s: "mid get")))
# A read-only property: stores now raise.
step("mid property removed", lambda: delattr(Mid, "v"))


def add_setattr():
    def __setattr__(self, name, value):
        object.__setattr__(self, name, ("via __setattr__", value))
    Mid.__setattr__ = __setattr__


step("__setattr__ added on Mid", add_setattr)
step("__setattr__ removed", lambda: delattr(Mid, "__setattr__"))


def add_getattribute():
    def __getattribute__(self, name):
        if name == "v":
            return "via __getattribute__"
        return object.__getattribute__(self, name)
    Leaf.__getattribute__ = __getattribute__


step("__getattribute__ added on Leaf", add_getattribute)
step("__getattribute__ removed", lambda: delattr(Leaf, "__getattribute__"))
# A method added to the middle class: Leaf's super().m() now finds it.
# (Assigning __bases__ is not supported, so an MRO change is shown by the
# classes in it gaining and losing names.)
step("Mid.m added", lambda: setattr(Mid, "m", lambda self: "Mid.m"))
step("Base.m replaced", lambda: setattr(Base, "m", lambda self: "Base.m2"))
step("Mid.m removed", lambda: delattr(Mid, "m"))


# __getattr__ added later: only names that are missing reach it.
class Lazy:
    def __init__(self):
        self.present = 1


def read_missing(o):
    return o.missing


def read_present(o):
    return o.present


lz = Lazy()
print([attempt(lambda: read_missing(lz)) for _ in range(3)], [read_present(lz) for _ in range(3)])
Lazy.__getattr__ = lambda self, name: "fallback " + name
print([read_missing(lz) for _ in range(3)], [read_present(lz) for _ in range(3)])
del Lazy.__getattr__
print(attempt(lambda: read_missing(lz)))


# Functions and plain class values lose to the instance's own attributes;
# a property (a data descriptor) on a base wins over them, also when it
# arrives after the instance got its own value.
class A:
    plain = "class value"

    def f(self):
        return "method"


class B(A):
    pass


def reads(o):
    return (o.plain, o.f() if callable(o.f) else o.f, attempt(lambda: o.x))


b = B()
print([reads(b) for _ in range(3)][-1])
b.plain = "own plain"
b.f = "own f"
b.x = "own x"
print([reads(b) for _ in range(3)][-1])
A.x = property(lambda self: "base property x")
print([reads(b) for _ in range(3)][-1], attempt(lambda: setattr(b, "x", 1)))
del A.x
print([reads(b) for _ in range(3)][-1])
del b.f
A.f = lambda self: "method 2"
print([reads(b) for _ in range(3)][-1])


# super() reads (methods and properties) after the bases' dicts change.
class P1:
    def who(self):
        return "P1"

    @property
    def tag(self):
        return "P1 tag"


class P2:
    def who(self):
        return "P2"

    @property
    def tag(self):
        return "P2 tag"


class C(P1, P2):
    def who(self):
        return "C>" + super().who()

    def sup_tag(self):
        return super().tag


c = C()
print([(c.who(), c.sup_tag()) for _ in range(3)][-1])
P1.tag = property(lambda self: "P1 tag 2")
print([(c.who(), c.sup_tag()) for _ in range(3)][-1])
C.tag = property(lambda self: "C's own tag")  # super() still starts past C
P1.who = lambda self: "P1 again"
print([(c.who(), c.sup_tag(), c.tag) for _ in range(3)][-1])
del P1.tag
print([attempt(c.sup_tag) for _ in range(3)][-1])


# super() in class methods (the object is a class) and in a generator, at
# sites that run often enough to be memoised; a class method added lower
# down later takes over.
class K1:
    @classmethod
    def make(cls):
        return "K1.make for " + cls.__name__


class K2(K1):
    pass


class K3(K2):
    @classmethod
    def make(cls):
        return "K3>" + super().make()

    def walk(self):
        for i in range(2):
            yield super().make()[:5] + str(i)


print([K3.make() for _ in range(3)][-1], list(K3().walk()))
K2.make = classmethod(lambda cls: "K2.make for " + cls.__name__)
print([K3.make() for _ in range(3)][-1])
