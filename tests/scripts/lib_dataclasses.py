# dataclasses: the generated __init__, __repr__ and __eq__, with the fields
# declared through __annotations__ written by hand, which both runtimes
# read (lib_dataclass_fields.py declares them as annotations).
from dataclasses import dataclass, field

@dataclass
class Point:
    __annotations__ = {"x": int, "y": int}
    y = 0

p = Point(1)
print(p, p.x, p.y)
print(Point(1, 2), Point(x=3, y=4), Point(5, y=6))
print(Point(1, 2) == Point(1, 2), Point(1, 2) == Point(2, 1), Point(1, 2) == (1, 2))
try:
    Point()
except TypeError:
    print("TypeError")

@dataclass(frozen=False, order=False)
class Named:
    __annotations__ = {"name": str, "tags": list}
    name = "anon"
    tags = field(default=None)

n = Named()
print(n, Named("x", [1]))

class Other:
    def __init__(self, x, y):
        self.x = x
        self.y = y

print(Point(1, 2) == Other(1, 2))

# A factory default is made afresh for every instance that does not pass its
# own, and the class keeps no shared copy.
@dataclass
class Basket:
    __annotations__ = {"items": list, "owner": str}
    items = field(default_factory=list)
    owner = "nobody"

a, b = Basket(), Basket()
a.items.append("apple")
print(a.items, b.items, a.items is b.items, Basket(["x"]).items)
print(hasattr(Basket, "items"), Basket.owner)

print("-- frozen and unsafe_hash: hashable by the fields, frozen refuses stores")
from dataclasses import FrozenInstanceError


@dataclass(frozen=True)
class Point:
    x: int = 0
    y: int = 0


@dataclass(unsafe_hash=True)
class Tag:
    name: str = ""


@dataclass(eq=True)
class Loose:
    v: int = 0


pts = {Point(1, 2): "a", Point(3): "b"}
print(pts[Point(1, 2)], Point(3, 0) in pts, len({Point(1, 2), Point(1, 2), Point(2, 1)}))
print(hash(Point(1, 2)) == hash(Point(1, 2)), Point(1, 2) == Point(1, 2), Point(1, 2))
for action in (lambda p: setattr(p, "x", 5), lambda p: delattr(p, "y")):
    p = Point(1, 2)
    try:
        action(p)
    except FrozenInstanceError as e:
        print(type(e).__name__, isinstance(e, AttributeError), e, p)
t = Tag("k")
t.name = "m"
print({t: 1}[Tag("m")], t)
try:
    hash(Loose(1))
except TypeError as e:
    print("TypeError", e)
