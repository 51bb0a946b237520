# Class statements, instances with __init__, methods, inheritance and super().
class Point:
    kind = "pt"

    def __init__(self, x, y):
        self.x = x
        self.y = y

    def norm1(self):
        return self.x * self.x + self.y * self.y

    def moved(self, dx, dy=0):
        return Point(self.x + dx, self.y + dy)


p = Point(3, -4)
print(p.x, p.y, p.norm1(), p.kind, Point.kind)
q = p.moved(1, dy=2)
print(q.x, q.y, q.norm1())
print(Point.__name__, Point.__qualname__, Point.__module__)
print(Point.__bases__ == (object,), Point.__mro__ == (Point, object))


class Base:
    def __init__(self, name):
        self.name = name

    def hello(self):
        return "base " + self.name

    def who(self):
        return "Base"


class Child(Base):
    def __init__(self, name, n):
        super().__init__(name)
        self.n = n

    def hello(self):
        return "child/" + super().hello()

    def who(self):
        return "Child<" + super().who() + ">"


c = Child("c", 2)
print(c.name, c.n, c.hello(), c.who())
print(Child.__mro__ == (Child, Base, object))


class A:
    def f(self):
        return "A"


class B(A):
    def f(self):
        return "B" + super().f()


class C(A):
    def f(self):
        return "C" + super().f()


class D(B, C):
    def f(self):
        return "D" + super().f()


print(D().f(), [k.__name__ for k in D.__mro__])


class Counter:
    total = 0

    @classmethod
    def bump(cls, n):
        cls.total = cls.total + n
        return cls.total

    @staticmethod
    def twice(v):
        return v * 2


print(Counter.bump(2), Counter().bump(3), Counter.total, Counter.twice(4), Counter().twice(5))


class Sub(Counter):
    @classmethod
    def bump(cls, n):
        return ("sub", super().bump(n * 10))


print(Sub.bump(1), Sub.total, Counter.total)


def outer():
    class Inner:
        def m(self):
            return __class__.__name__
    return Inner


I = outer()
print(I().m(), I.__name__)
print("__classcell__" in Child.__dict__, "hello" in Child.__dict__)


class Empty:
    pass


e = Empty()
e.a = 1
e.b = [2]
print(e.a, e.b, e.__dict__)
try:
    Empty(1)
except TypeError as ex:
    print("TypeError:", ex)
