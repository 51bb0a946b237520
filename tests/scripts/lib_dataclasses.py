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
