# The methods every class inherits from object, type's, BaseException's, and
# the property accessors, called directly.
# expected: written by hand (object.__repr__ names the bare class,
# object.__delattr__ of a missing name and BaseException.add_note do nothing,
# object.__getattribute__ reads instance entries before properties)
class C:
    pass


class E:
    def __eq__(self, other):
        return True


c = C()
print(object.__repr__(c)[:12], object.__repr__(5)[-4:])
print(object.__format__(c, "") == repr(c), object.__str__(c) == repr(c))
try:
    object.__format__(c, "x")
except TypeError as e:
    print("TypeError:", e)
print(object.__eq__(c, c), object.__eq__(c, C()), object.__ne__(E(), E()), object.__ne__(c, c))
print(object.__hash__(5) >= 0, object.__hash__("s") == object.__hash__("s"))
try:
    object.__hash__([])
except TypeError as e:
    print("TypeError:", e)


class P:
    @property
    def v(self):
        return "prop"

    @v.deleter
    def v(self):
        print("deleter ran")


p = P()
p.__dict__
object.__setattr__(p, "w", 1)
print(object.__delattr__(p, "missing"), p.w)
object.__delattr__(p, "v")
print(p.v)
del p.v


class G:
    def __getattr__(self, name):
        return "from getattr"


print(G().anything)
try:
    object.__getattribute__(G(), "anything")
except AttributeError as e:
    print("AttributeError:", e)
print(object.__getattribute__(p, "w"), object.__getattribute__(p, "v"), object.__getattribute__(3, "__class__") is int)

e = ValueError("a", "b")
BaseException.__init__(e, 1, 2)
print(e.args, e.add_note("n"), e.with_traceback(None) is e)
print([k.__name__ for k in type.mro(ValueError)], type.mro(C) == [C, object])


class Base:
    x = property(lambda self: 1)


getter_made = Base.x.getter(lambda self: 2)
print(type(getter_made) is property, getter_made.fget(None), Base.x.fget(None))
try:
    Base.x.setter()
except TypeError as e:
    print("TypeError")
print(Base.x.fset)
