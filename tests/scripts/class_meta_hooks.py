# Metaclasses (keyword and inherited), type.__new__ through super, class
# keywords reaching __init_subclass__, __set_name__ and __class_getitem__.
class Meta(type):
    def __new__(mcs, name, bases, ns, **kw):
        ns["made_by"] = mcs.__name__
        ns["kw"] = kw
        cls = super().__new__(mcs, name, bases, ns)
        return cls


class Plain(metaclass=Meta):
    def hi(self):
        return "hi"


print(Plain.made_by, Plain.kw, type(Plain) is Meta, Plain().hi())
print(Plain.__module__, Plain.__name__, type(Plain).__name__)


class Child(Plain, flavour="sour"):
    pass


print(type(Child) is Meta, Child.made_by, Child.kw)


class Recording(type):
    def __init__(cls, name, bases, ns):
        cls.recorded = name


class R(metaclass=Recording):
    pass


print(R.recorded, type(R).__name__)


def fake_meta(name, bases, ns):
    return ("not a class", name, len(bases), ns["x"])


class NotAClass(int, metaclass=fake_meta):
    x = 5


print(NotAClass)


class Registry:
    subclasses = []

    def __init_subclass__(cls, tag="none", **rest):
        Registry.subclasses = Registry.subclasses + [(cls.__name__, tag)]


class One(Registry):
    pass


class Two(Registry, tag="two"):
    pass


class Three(Two, tag="three"):
    pass


print(Registry.subclasses)
print(type(Registry.__dict__["__init_subclass__"]) is classmethod)


class Field:
    def __set_name__(self, owner, name):
        self.owner = owner.__name__
        self.name = name


class Model:
    first = Field()
    second = Field()

    @property
    def prop(self):
        return 1

    def method(self):
        pass


print(Model.first.name, Model.first.owner, Model.second.name)


class Box:
    def __class_getitem__(cls, item):
        return (cls.__name__, item)


print(Box[int] == ("Box", int), Box["x"])


class Log:
    events = ""

    def __init_subclass__(cls):
        Log.events += cls.__name__ + ";"


class L1(Log):
    x = Field()


class L2(L1):
    pass


print(Log.events, L1.x.owner)
