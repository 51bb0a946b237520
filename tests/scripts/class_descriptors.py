# property (decorator forms, getter/setter/deleter), staticmethod and
# classmethod, on instances, classes and subclasses.
class Temp:
    def __init__(self):
        self._c = 0
        self.log = ""

    @property
    def celsius(self):
        self.log += "get,"
        return self._c

    @celsius.setter
    def celsius(self, v):
        self.log += "set,"
        self._c = v

    @celsius.deleter
    def celsius(self):
        self.log += "del,"
        self._c = None

    def _get_f(self):
        return self._c * 9 // 5 + 32

    fahrenheit = property(_get_f)
    def _both(self, v):
        self.log += "both=" + repr(v)

    both = property(fset=_both)


t = Temp()
t.celsius = 25
print(t.celsius, t.fahrenheit, t.log)
del t.celsius
print(t._c, t.log)
t.both = 7
print(t.log)
p = Temp.__dict__["celsius"]
print(type(p) is property, p.fget is not None, p.fset is not None, Temp.fahrenheit.fset)
print(Temp.both.fget, type(Temp.celsius) is property)



class Tools:
    scale = 3

    @staticmethod
    def add(a, b):
        return a + b

    @classmethod
    def make(cls, n):
        return (cls.__name__, n * cls.scale)

    sm = staticmethod(len)


class More(Tools):
    scale = 10


print(Tools.add(1, 2), Tools().add(3, 4), Tools.make(2), Tools().make(2), More.make(2), More().make(1))
print(Tools.sm("abcd"), More().sm([1]))
print(type(Tools.__dict__["add"]) is staticmethod, type(Tools.__dict__["make"]) is classmethod)


class Base:
    @property
    def name(self):
        return "base:" + self.tag

    @classmethod
    def kind(cls):
        return "kind " + cls.__name__

    @staticmethod
    def util():
        return "util"


class Derived(Base):
    tag = "d"

    @property
    def name(self):
        return "derived/" + super().name

    @classmethod
    def kind(cls):
        return "derived " + super().kind()

    def u(self):
        return super().util()


d = Derived()
print(d.name, Derived.kind(), d.kind(), d.u())

# a property redefined with only a getter cannot be set
class RO:
    @property
    def x(self):
        return 1


r = RO()
try:
    r.x = 5
except AttributeError:
    print("read-only", r.x)
