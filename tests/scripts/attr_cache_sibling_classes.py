# One attribute instruction reached by instances of several classes in turn
# (a base class's method on its subclasses): each class's own rules hold at
# every turn, also when a class changes in between.


class Base:
    def __init__(self, v):
        self.x = v
        self.tag = type(self).__name__

    def get(self):
        return self.x

    def put(self, v):
        self.x = v

    def who(self):
        return self.describe()

    def describe(self):
        return "base " + self.tag


class A(Base):
    def describe(self):
        return "A " + self.tag


class B(Base):
    pass


class C(Base):
    # A data descriptor: never the instance's own slot.
    @property
    def x(self):
        return self._x * 100

    @x.setter
    def x(self, v):
        self._x = v


class D(Base):
    # Holds the method name as its own attribute.
    def __init__(self, v):
        super().__init__(v)
        self.describe = lambda: "own " + self.tag


objs = [A(1), B(2), C(3), D(4)]
for turn in range(3):
    row = []
    for o in objs:
        o.put(o.get() + 1 if not isinstance(o, C) else o._x + 1)
        row.append((o.tag, o.get(), o.who()))
    print(turn, row)

# A class changes between turns: B gets a property of the name, A loses
# its describe, D's instance drops its own describe.
B.x = property(lambda self: -1)
del A.describe
del objs[3].describe
for turn in range(2):
    print("changed", turn, [(o.tag, o.get(), o.who()) for o in objs])

# Alternating instances of two classes whose attributes sit in different
# orders.
class P:
    def __init__(self):
        self.a = 1
        self.b = 2


class Q:
    def __init__(self):
        self.b = 20
        self.a = 10


def total(items):
    s = 0
    for it in items:
        s += it.a * 3 + it.b
        it.a += 1
    return s


items = [P(), Q()] * 50 + [P()]
print(total(items), total(items), items[0].a, items[1].a)
