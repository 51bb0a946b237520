# Stores that replace a class attribute's plain value (a counter or setting
# kept on the class) while reads of it, and of everything else, are served
# from caches: each step below changes the classes, then the same probes
# read through the classes, through instances at one site each, through
# super() and by names made at run time. Every change must show at once,
# in the class, in instances and subclasses, and nothing else may move.


class Base:
    count = 0
    label = "base"
    twin = 0  # the same word as count's first value
    items = [1]

    def __init__(self):
        Base.count += 1

    def get_count(self):
        return self.count


class Mid(Base):
    pass


class Leaf(Mid):
    def sup(self):
        return super().label


class Side(Base):
    label = "side"


class Diamond(Leaf, Side):
    pass


class Fallback(Base):
    def __getattr__(self, name):
        return "fallback " + name


objs = [Base(), Mid(), Leaf(), Side(), Diamond(), Fallback()]
shadowed = Leaf()
shadowed.count = "own"
dyn = "".join(["co", "unt"])  # an equal name of another word


def read_count(o):
    return o.count  # one site for every receiver


def read_label(o):
    return o.label


def read_missing(o):
    return o.nothing


def show(v):
    # Bound methods are called; functions and properties read by the class
    # show as their kind.
    if type(v).__name__ == "method":
        return v()
    if callable(v) or isinstance(v, property):
        return type(v).__name__
    return v


def probe():
    row = [
        [read_count(o) for o in objs],
        read_count(shadowed),
        [show(read_label(o)) for o in objs],
        [Base.count, Mid.count, Leaf.count, Diamond.count],
        [getattr(Base, dyn), getattr(objs[4], dyn), show(getattr(Leaf, "label"))],
        Base.twin,
        show(objs[2].sup()),
        objs[0].get_count(),
        Base.items,
    ]
    try:
        row.append(read_missing(objs[5]))
        row.append(read_missing(objs[1]))
    except AttributeError as e:
        row.append("AttributeError: " + str(e))
    return row


def step_add(k):
    Base.count += k


def step_label(v):
    Base.label = v


def add_to_mid():
    Mid.count = 100  # a new name below the base: Leaf and Diamond now find it


def del_mid():
    del Mid.count


def to_property():
    Base.label = property(lambda self: "prop " + type(self).__name__)


def to_function():
    Base.label = lambda self: "fn"


def back_to_plain():
    Base.label = "plain again"


def add_missing():
    Base.nothing = "found now"


def replace_missing():
    Base.nothing = ("a", "tuple")


def del_missing():
    del Base.nothing


def del_label():
    del Base.label


def new_instances():
    objs.append(Leaf())
    objs.append(Diamond())


def lists():
    Base.items = [2, 3]


def from_instance():
    type(objs[2]).count = -1  # a new attribute of Leaf, made through type()


def via_setattr():
    setattr(Base, "count", 7)
    setattr(Base, dyn, 8)


STEPS = [
    ("start", lambda: None),
    ("add 1", lambda: step_add(1)),
    ("add 5", lambda: step_add(5)),
    ("label", lambda: step_label("relabelled")),
    ("new in mid", add_to_mid),
    ("add 1 under mid", lambda: step_add(1)),
    ("del mid", del_mid),
    ("to property", to_property),
    ("to function", to_function),
    ("back to plain", back_to_plain),
    ("label again", lambda: step_label("again")),
    ("add missing", add_missing),
    ("replace missing", replace_missing),
    ("del missing", del_missing),
    ("new instances", new_instances),
    ("add 2", lambda: step_add(2)),
    ("lists", lists),
    ("from instance", from_instance),
    ("via setattr", via_setattr),
    ("del label", del_label),
]

for name, action in STEPS:
    action()
    try:
        print(name, probe())
    except AttributeError as e:
        print(name, "AttributeError:", e)


# A hot loop of stores and reads, the pattern the shortcut is for.
class Counter:
    n = 0
    step = 1


class Sub(Counter):
    pass


s = Sub()
seen = []
for i in range(300):
    Counter.n += Counter.step
    if i == 100:
        Sub.step = 2  # a new name in the subclass only: Counter's reads keep 1
    if i == 200:
        Counter.step = 3
    seen.append(s.n)
print(seen[::50], Counter.n, Sub.step, Counter.step, s.step)


# Classes made and dropped in a loop, each reading and replacing a base's
# value, while the collector frees the old ones.
class Root:
    total = 0


agree = 0
for i in range(200):
    K = type("K%d" % i, (Root,), {})
    k = K()
    before = k.total
    Root.total = Root.total + 1
    agree += k.total == before + 1 and K.total == Root.total
print(Root.total, agree)


# Special names and values that are not plain keep the general path.
class Special:
    __slots_note__ = 1
    kind = 1


x = Special()
Special.__slots_note__ = 2
print(x.__slots_note__, Special.__slots_note__)
Special.kind = staticmethod(lambda: "static")
print(x.kind())
Special.kind = 3
print(x.kind)
Special.kind = Special  # a class as the value
print(x.kind is Special)
Special.kind = 4.5
print(x.kind, Special.kind)
