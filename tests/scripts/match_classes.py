# Class patterns on user classes: __match_args__, keyword sub-patterns,
# subclasses, and the count errors.


class Point:
    __match_args__ = ("x", "y")

    def __init__(self, x, y):
        self.x = x
        self.y = y


class Point3(Point):
    def __init__(self, x, y, z):
        super().__init__(x, y)
        self.z = z


class Plain:
    def __init__(self):
        self.v = 1


def where(p):
    match p:
        case Point(0, 0):
            return "origin"
        case Point3(x, y, z=0):
            return f"flat 3d {x} {y}"
        case Point(x, 0):
            return f"on the x axis at {x}"
        case Point(x=0, y=y):
            return f"on the y axis at {y}"
        case Point(x, y) if x == y:
            return f"diagonal {x}"
        case Point():
            return "elsewhere"
        case Plain(v=1):
            return "plain with v=1"
        case _:
            return "not a point"


for p in [Point(0, 0), Point(3, 0), Point(0, 4), Point(2, 2), Point(1, 2), Point3(1, 2, 0), Point3(1, 0, 5),
          Plain(), ValueError(8), 7, "p"]:
    print(where(p))

try:
    match Point(1, 2):
        case Point(a, b, c):
            pass
except TypeError as e:
    print("TypeError:", e)
try:
    match Plain():
        case Plain(v):
            pass
except TypeError as e:
    print("TypeError:", e)

match Point(1, 2):
    case Point(missing=1):
        print("not reached")
    case Point(x=1) as whole:
        print("keyword match, as", whole.y)
