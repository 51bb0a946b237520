# Class hierarchies with super() and properties: shapes and accounts with
# several levels of subclasses, cooperative __init__ and method chains
# through super(), computed and validated properties, class methods.
import math


class Shape:
    count = 0

    def __init__(self, name):
        self._name = name
        Shape.count += 1

    @property
    def name(self):
        return self._name

    def area(self):
        return 0.0

    def describe(self):
        return "%s:%.2f" % (self.name, self.area())

    def scale(self, k):
        return self


class Rect(Shape):
    def __init__(self, w, h, name="rect"):
        super().__init__(name)
        self._w = w
        self._h = h

    @property
    def width(self):
        return self._w

    @width.setter
    def width(self, v):
        if v < 0:
            raise ValueError("negative width")
        self._w = v

    @property
    def height(self):
        return self._h

    def area(self):
        return self.width * self.height

    def scale(self, k):
        self.width = self.width * k
        self._h *= k
        return super().scale(k)


class Square(Rect):
    def __init__(self, side):
        super().__init__(side, side, "square")

    @property
    def side(self):
        return self.width

    def describe(self):
        return "[" + super().describe() + "]"


class Circle(Shape):
    def __init__(self, r):
        super().__init__("circle")
        self.r = r

    @property
    def diameter(self):
        return 2 * self.r

    def area(self):
        return math.pi * self.r * self.r


class Ring(Circle):
    def __init__(self, r, inner):
        super().__init__(r)
        self.inner = inner

    def area(self):
        return super().area() - math.pi * self.inner * self.inner

    def describe(self):
        return "ring/" + super().describe()


class Base:
    def __init__(self, **kw):
        self.log = []

    def fee(self, amount):
        return 0.0


class Audited(Base):
    def __init__(self, **kw):
        super().__init__(**kw)
        self.audits = 0

    def fee(self, amount):
        self.audits += 1
        return super().fee(amount) + 0.01


class Premium(Base):
    def __init__(self, rate=0.002, **kw):
        super().__init__(**kw)
        self.rate = rate

    def fee(self, amount):
        return super().fee(amount) + amount * self.rate


class Account(Audited, Premium):
    def __init__(self, owner, balance=0.0, **kw):
        super().__init__(**kw)
        self.owner = owner
        self._balance = balance

    @property
    def balance(self):
        return self._balance

    @balance.setter
    def balance(self, v):
        self._balance = round(v, 2)

    @classmethod
    def opened(cls, owner):
        return cls(owner, 100.0, rate=0.001)

    def pay(self, amount):
        cost = amount + self.fee(amount)
        if cost > self.balance:
            return False
        self.balance = self.balance - cost
        return True


def main():
    shapes = []
    for i in range(20000):
        k = i % 4
        if k == 0:
            shapes.append(Rect(i % 7 + 1, i % 5 + 1))
        elif k == 1:
            shapes.append(Square(i % 9 + 1))
        elif k == 2:
            shapes.append(Circle(i % 6 + 1))
        else:
            shapes.append(Ring(i % 6 + 2, 1))
    total = 0.0
    for rnd in range(4):
        for s in shapes:
            total += s.area()
            if isinstance(s, Rect):
                s.scale(1.5 if rnd % 2 == 0 else 1 / 1.5)
                total += s.width - s.height
            elif isinstance(s, Circle):
                total += s.diameter
    print(round(total, 3), Shape.count)
    sig = 0
    for s in shapes[:2000]:
        d = s.describe()
        sig = (sig * 31 + len(d) + ord(d[1])) % 1000000007
    print(sig, shapes[1].describe(), shapes[3].describe())
    accts = [Account.opened("o%d" % i) for i in range(300)]
    paid = 0
    for step in range(150):
        for a in accts:
            if a.pay((step % 13) * 0.75):
                paid += 1
            a.balance = a.balance + 0.5
    print(paid, round(sum(a.balance for a in accts), 2), sum(a.audits for a in accts))
    try:
        shapes[0].width = -1
    except ValueError as e:
        print(e, [c.__name__ for c in Account.__mro__])


main()
