# Instance attributes against cached method look-ups: shadowing set after a
# method was cached, deleted again, class attributes replaced or added later,
# names built at run time, tables that grow past their first size.


class Base:
    def f(self):
        return "Base.f"

    def g(self, k):
        return "Base.g", k

    def long_name(self, k):
        return "Base.long_name", k


class Sub(Base):
    pass


def call_f(o):
    try:
        return o.f()
    except TypeError as e:
        return "TypeError: " + str(e)


def read_f(o):
    r = o.f
    return r() if callable(r) else r


def shadow_then_delete(o):
    out = [call_f(o), read_f(o)]
    o.f = lambda: "own"
    out += [call_f(o), read_f(o)]
    del o.f
    out += [call_f(o), read_f(o)]
    o.f = 5
    out += [call_f(o), read_f(o)]
    del o.f
    out.append(call_f(o))
    return out


def class_replaced(o):
    out = [call_f(o)]
    Base.f = lambda self: "new Base.f"
    out.append(call_f(o))
    Sub.f = lambda self: "Sub.f"
    out.append(call_f(o))
    del Sub.f
    out.append(call_f(o))
    Base.f = lambda self: "Base.f"
    out.append(call_f(o))
    return out


def method_added_after_attr(o):
    o.h = lambda: "own h"
    out = [o.h()]
    Base.h = lambda self: "Base.h"
    out.append(o.h())
    del o.h
    out.append(o.h())
    del Base.h
    try:
        o.h()
    except AttributeError as e:
        out.append("AttributeError: " + str(e))
    return out


def runtime_names(o):
    # Built at run time: an equal str that is not the one the code names.
    name = "_".join(["long", "name"])
    out = [o.long_name(0)]
    setattr(o, name, lambda k: ("own long_name", k))
    out += [o.long_name(1), getattr(o, "_".join(["long", "name"]))(2)]
    delattr(o, "_".join(["long", "name"]))
    out.append(o.long_name(3))
    return out


def many_attrs(cls):
    out = []
    for round_ in range(3):
        o = cls()
        for i in range(40):
            setattr(o, "a%d" % i, i * round_)
        o.f = lambda: "own f %d" % round_
        out.append((call_f(o), o.g(round_), o.a0, o.a39, len(o.__dict__), list(o.__dict__)[:3]))
        for i in range(0, 40, 2):
            delattr(o, "a%d" % i)
        out.append((call_f(o), hasattr(o, "a0"), o.a1, len(o.__dict__), list(o.__dict__)[-2:]))
        del o.f
        out.append(call_f(o))
    fresh = cls()
    out.append((call_f(fresh), len(fresh.__dict__)))
    return out


class WithProperty:
    def __init__(self):
        self._v = 1

    @property
    def v(self):
        return self._v * 10

    @v.setter
    def v(self, x):
        self._v = x

    def m(self):
        return "m"


def property_cases():
    p = WithProperty()
    out = [p.v, p.m()]
    p.v = 7
    out += [p.v, p._v, sorted(p.__dict__)]
    p.m = lambda: "own m"
    out.append(p.m())
    return out


class Fallback:
    def __getattr__(self, name):
        return "fallback " + name

    def real(self):
        return "real"


def getattr_fallback():
    o = Fallback()
    out = [o.real(), o.missing, o.other]
    o.missing = "set"
    out += [o.missing, o.real()]
    try:
        Base().nothing
    except AttributeError as e:
        out.append("AttributeError: " + str(e))
    return out


CASES = [
    ("shadow then delete (Base)", lambda: shadow_then_delete(Base())),
    ("shadow then delete (Sub)", lambda: shadow_then_delete(Sub())),
    ("class attribute replaced", lambda: class_replaced(Sub())),
    ("method added after attr", lambda: method_added_after_attr(Sub())),
    ("names built at run time", lambda: runtime_names(Base())),
    ("many attributes (Base)", lambda: many_attrs(Base)),
    ("many attributes (Sub)", lambda: many_attrs(Sub)),
    ("property", property_cases),
    ("__getattr__ fallback", getattr_fallback),
]

for label, case in CASES:
    # Twice: the second run meets caches and presized tables left by the first.
    first, second = case(), case()
    print(label, first)
    if second != first:
        print("  second run:", second)
