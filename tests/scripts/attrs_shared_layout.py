# One attribute site reached by instances of many classes that lay out
# their attributes alike, some of which intercept the name.


class Base:
    def __init__(self, v):
        self.a = 0
        self.v = v


class C1(Base):
    pass


class C2(Base):
    pass


class C3(Base):
    pass


class WithProperty(Base):
    @property
    def v(self):
        return "property v"

    @v.setter
    def v(self, x):
        self._v = x


class Logged(Base):
    def __setattr__(self, name, value):
        object.__setattr__(self, name, ("logged", value))


class Swapped(Base):
    def __init__(self, v):
        self.v = v  # the same names in the other order
        self.a = 0


def reads(objs):
    return [o.v for o in objs]


def stores(objs, k):
    for o in objs:
        o.v = k
    return reads(objs)


classes = [C1, C2, C3, WithProperty, Logged, Swapped, Base]
objs = [cls(i) for i, cls in enumerate(classes)]
print(reads(objs))
for k in range(3):
    print(stores(objs, k))
print([o.__dict__.get("_v") for o in objs])

# The shared layout changes under the site: an attribute removed and set
# again moves to the end.
del objs[0].a
objs[0].a = 5
print(reads(objs), stores(objs, "z"))

# A class gains a property of the name while the site is warm.
C2.v = property(lambda self: "late property")
print(reads(objs))
try:
    stores(objs, 1)
except AttributeError:
    print("AttributeError")
del C2.v
print(reads(objs), stores(objs, 9))
