# The runtime's own rules for classes and attributes where they part from
# CPython, and the message of every refusal.
# expected: written by hand (no object.__new__, a __new__ that is not a
# function is ignored, a default __init__ refuses arguments, metaclass
# __call__ and metaclass methods are not consulted for a class, class
# keywords without a Python __init_subclass__ are dropped, __qualname__ of a
# class is its name, deleting a missing class attribute is allowed,
# instance __dict__ is a snapshot, and the refusal messages are this
# runtime's own)
def show(label, fn):
    try:
        print(label, "->", fn())
    except Exception as e:
        print(label, "->", type(e).__name__ + ":", e)


class Quiet:
    pass


class Loud(Quiet, anything=1):
    pass


print("keyword dropped", Loud.__bases__ == (Quiet,))


class OnlyNew:
    def __new__(cls, value):
        return ("made", value)


class NewGivesSelf:
    made = None

    def __new__(cls, *args):
        return NewGivesSelf.made

    def __init__(self, *args):
        self.args = args


class Maker(NewGivesSelf):
    __new__ = None


NewGivesSelf.made = Maker()
print(OnlyNew(5), NewGivesSelf(1, 2).args, type(NewGivesSelf.made).__name__)


class NewNoInit:
    made = None

    def __new__(cls, *args):
        return NewNoInit.made


class NewNoInitImpl(NewNoInit):
    __new__ = 0


NewNoInit.made = NewNoInitImpl()


show("__new__ and no __init__", lambda: NewNoInit(1))
show("no __init__ with keyword", lambda: Quiet(a=1))


class BadInit:
    def __init__(self, kw=None):
        return 7


show("__init__ returns 7", lambda: BadInit())
show("__init__ returns 7 (keywords)", lambda: BadInit(kw=1))


class Meta(type):
    def __call__(cls, *args):
        return "meta call"

    def helper(cls):
        return "helper"


class M(metaclass=Meta):
    pass


print(type(M()).__name__, type(M) is Meta)
show("metaclass method on class", lambda: M.helper())
print(Meta.helper(M), Meta.__call__(M))


class Slotted:
    __slots__ = ("a",)


s = Slotted()
s.b = 2
print(Slotted.__slots__, s.b)


class VE(ValueError):
    def __init__(self, msg, code=0):
        self.code = code


ve = VE("bad", code=3)
print(type(ve) is VE, ve.code, ve.args, ve.value)


def outer():
    class Inner:
        pass
    return Inner


print(outer().__qualname__, outer().__name__)


class Doc:
    pass


print(Doc.__doc__, (3).__doc__)
show("instance __doc__", lambda: Doc().__doc__)


class Owner:
    def method(self):
        return "method"


o = Owner()
o.__class__ = 5
print(o.__class__ is Owner, o.__dict__)
snap = o.__dict__
snap["added"] = 1
show("snapshot store", lambda: o.added)
import sys
sys.__dict__["zz_live"] = 9
print(sys.zz_live)
del sys.zz_live
del sys.zz_live
show("module missing", lambda: sys.nope)


def ann():
    pass


print(ann.__annotations__ == {}, ann.__annotations__ is ann.__annotations__)


def documented(a, b=2, *rest, c, **kw):
    "the doc"
    x = 1
    return x


print(documented.__doc__, ann.__doc__, documented.__defaults__, ann.__defaults__)
documented.__doc__ = "changed"
print(documented.__doc__, documented.__name__, documented.__qualname__, documented.__module__)
code = documented.__code__
print(code.co_name, code.co_argcount, code.co_kwonlyargcount, code.co_nlocals, code.co_varnames, code.co_flags)
print(documented.__dict__, documented.__closure__)
documented.tag = "t"
print(documented.tag, documented.__dict__)

del Owner.never_there
print("deleted a missing class attribute")


def del_missing():
    del o.never_there


show("instance delete", del_missing)
e = KeyError("k", 2)
print(e.value, e.__traceback__, ValueError().value, e.args)


class P:
    def who(self):
        return "P"


class Q(P):
    def who(self):
        return "Q"


class Unrelated:
    pass


print(super(Unrelated, Q()).who(), super(Q, Q()).who(), super(P, Q()).__class__ is super)
show("super missing", lambda: super(Q, Q()).nope)
show("type missing", lambda: Q.nope)
show("int missing", lambda: (5).nope)


def set_int():
    (5).x = 1


def del_int():
    del (5).x


show("store on int", set_int)
show("delete on int", del_int)


class RO:
    @property
    def x(self):
        return 1

    w = property(None, lambda self, v: None)


def set_ro():
    RO().x = 5


show("no setter", set_ro)
show("no getter", lambda: RO().w)


class PE(Exception):
    w = property(None, None)


show("no getter through the class", lambda: PE().w)
show("object() with an argument", lambda: object(1))
show("type with two arguments", lambda: type("x", ()))
show("super with one argument", lambda: super(P))
show("staticmethod()", lambda: staticmethod())
show("setter without a function", lambda: RO.x.setter())
show("type.__new__ with three", lambda: type.__new__(type, "N", ()))
show("class of a non-class base", lambda: type("N", (1,), {}))
print([].append.__name__, {}.get.__qualname__, [].append.__doc__, [].append.__module__)
show("a builtin's own __name__", lambda: len.__name__)
