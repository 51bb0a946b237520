# Class attributes that are plain values, read through instances at one
# place while classes, bases and instances change in between.


class Base:
    rate = 0.5
    label = "base"
    items = []
    none = None


class Child(Base):
    rate = 2


class Other:
    rate = "other"


def read(o):
    return o.rate  # one LoadAttr site for every case below


def label(o):
    return o.label


b, c, x = Base(), Child(), Other()
log = []
for step in range(14):
    if step == 2:
        b.rate = "own"  # an own attribute now shadows the class value
    elif step == 3:
        del b.rate
    elif step == 4:
        Base.rate = 0.75  # the class value itself changes
    elif step == 5:
        Child.rate = property(lambda self: "prop")  # a getter now wins
    elif step == 6:
        del Child.rate  # back to the base's value
    elif step == 7:
        Base.rate = staticmethod(lambda: "static")
    elif step == 8:
        Base.rate = lambda self: "bound"
    elif step == 9:
        Base.rate = 11
        c.rate = "own c"
    elif step == 10:
        del Base.rate  # Child has none left either: AttributeError for b
    elif step == 11:
        Base.rate = classmethod(lambda cls: cls.__name__)
    elif step == 12:
        Base.rate = 3
        del c.rate
    row = [step]
    for o in (b, c, x):
        try:
            v = read(o)
            row.append(v() if callable(v) else v)
        except AttributeError as e:
            row.append("AttributeError: " + str(e))
    log.append(row)
for row in log:
    print(row)

# Many instances, some with an own attribute of the class value's name.
objs = [Child() for _ in range(6)]
for i, o in enumerate(objs):
    if i % 2:
        o.label = "own%d" % i
print([label(o) for o in objs])
Base.label = "changed"
print([label(o) for o in objs])

# A mutable class value is the same object through every instance.
b.items.append(1)
c.items.append(2)
print(Base.items, b.items is c.items, b.none, c.none)

# __dict__ reads the instance's own attributes.
w = Base()
w.a = 1
print([sorted(w.__dict__) for _ in range(3)])


# A __getattr__ is not consulted while a class value is found.
class Fallback:
    k = "class k"

    def __getattr__(self, name):
        return "fallback " + name


f = Fallback()
print([f.k for _ in range(3)], f.missing)
