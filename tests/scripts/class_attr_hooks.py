# __getattr__, __getattribute__, __setattr__ and __delattr__ on classes, and
# the object methods they delegate to.
class Fallback:
    present = "class value"

    def __init__(self):
        self.own = "own value"

    def __getattr__(self, name):
        return "missing:" + name


f = Fallback()
print(f.own, f.present, f.other, f.__dict__)


class Strict:
    def __getattr__(self, name):
        raise AttributeError("no " + name + " here")


try:
    Strict().nothing
except AttributeError as e:
    print("AttributeError:", e)


class Counted:
    def __init__(self):
        object.__setattr__(self, "reads", 0)
        self.value = 10

    def __getattribute__(self, name):
        if name != "reads":
            object.__setattr__(self, "reads", object.__getattribute__(self, "reads") + 1)
        return object.__getattribute__(self, name)

    def method(self):
        return "method"


c = Counted()
print(c.value, c.method(), c.reads)


class Redirect:
    def __getattribute__(self, name):
        if name[0] == "x":
            raise AttributeError(name)
        return "got " + name

    def __getattr__(self, name):
        return "fallback " + name


r = Redirect()
print(r.abc, r.xyz)


class Guarded:
    def __setattr__(self, name, value):
        if name[0] == "_":
            raise AttributeError("private " + name)
        object.__setattr__(self, name, value * 2)

    def __delattr__(self, name):
        object.__delattr__(self, name)
        object.__setattr__(self, "deleted", name)


g = Guarded()
g.a = 21
print(g.a)
try:
    g._hidden = 1
except AttributeError as e:
    print("AttributeError:", e)
del g.a
print(g.deleted, "a" in g.__dict__)


class WithProp:
    @property
    def p(self):
        return "prop"


w = WithProp()
print(object.__getattribute__(w, "p"))
try:
    object.__getattribute__(Fallback(), "absent")
except AttributeError as e:
    print("AttributeError from object.__getattribute__")


class Plain:
    def m(self):
        return 1


pl = Plain()
pl.m = lambda: "instance callable"
print(pl.m(), Plain().m())
object.__setattr__(pl, "z", 3)
print(pl.z)
object.__delattr__(pl, "z")
print("z" in pl.__dict__)
