# Classes: inheritance, super(), properties, dunder methods, class and
# static methods, hashing instances into sets and dicts.
class Vec:
    __slots__ = ("x", "y")

    def __init__(self, x, y):
        self.x = x
        self.y = y

    def __add__(self, o):
        return Vec(self.x + o.x, self.y + o.y)

    def __sub__(self, o):
        return Vec(self.x - o.x, self.y - o.y)

    def __mul__(self, k):
        return Vec(self.x * k, self.y * k)

    def __eq__(self, o):
        return isinstance(o, Vec) and self.x == o.x and self.y == o.y

    def __hash__(self):
        return hash((self.x, self.y))

    def __repr__(self):
        return f"Vec({self.x}, {self.y})"

    def dot(self, o):
        return self.x * o.x + self.y * o.y


class Shape:
    count = 0

    def __init__(self, name):
        self.name = name
        Shape.count += 1

    def area(self):
        raise NotImplementedError

    def describe(self):
        return f"{self.name} with area {self.area():.2f}"

    @classmethod
    def made(cls):
        return cls.count

    @staticmethod
    def unit():
        return 1.0


class Rect(Shape):
    def __init__(self, w, h):
        super().__init__("rect")
        self.w = w
        self.h = h

    def area(self):
        return self.w * self.h

    @property
    def ratio(self):
        return self.w / self.h


class Square(Rect):
    def __init__(self, s):
        super().__init__(s, s)
        self.name = "square"


class Circle(Shape):
    def __init__(self, r):
        super().__init__("circle")
        self._r = r

    @property
    def r(self):
        return self._r

    @r.setter
    def r(self, v):
        self._r = v

    def area(self):
        return 3.14159 * self._r * self._r

    def __lt__(self, o):
        return self._r < o._r


class Account:
    def __init__(self, owner):
        self.owner = owner
        self.balance = 0
        self.log = []

    def deposit(self, n):
        self.balance += n
        self.log.append(("d", n))

    def withdraw(self, n):
        if n > self.balance:
            return False
        self.balance -= n
        self.log.append(("w", n))
        return True


def main():
    p = Vec(0, 0)
    for i in range(40000):
        p = p + Vec(i % 7, i % 5) - Vec(1, 1) * 2
    print(p, p.dot(Vec(1, 2)))
    seen = {Vec(i % 50, i % 30) for i in range(20000)}
    print(len(seen), Vec(3, 4) in seen)
    shapes = []
    for i in range(1, 6000):
        shapes.append(Rect(i, i % 9 + 1) if i % 3 == 0 else Square(i % 11 + 1) if i % 3 == 1 else Circle(i % 13))
    print(sum(s.area() for s in shapes), Shape.made(), Shape.unit())
    print(shapes[3].describe(), shapes[2].ratio)
    circles = sorted(s for s in shapes if isinstance(s, Circle))
    for c in circles[:100]:
        c.r = c.r + 1
    print(circles[0].r, circles[-1].r, type(circles[0]).__name__)
    accounts = [Account(f"user{i}") for i in range(200)]
    for i in range(50000):
        a = accounts[i % 200]
        if i % 4:
            a.deposit(i % 97)
        else:
            a.withdraw(i % 53)
    print(sum(a.balance for a in accounts), sum(len(a.log) for a in accounts))
    by_owner = {a.owner: a for a in accounts}
    print(by_owner["user7"].balance, getattr(by_owner["user9"], "balance"), hasattr(accounts[0], "x"))


main()
